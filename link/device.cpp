#include "link/device.h"

#include <charconv>
#include <cstdio>

namespace tolvex {

namespace {

template <typename T>
bool ParseNumber(std::string_view text, int base, T& out) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
    return ec == std::errc{} && ptr == end;
}

}  // namespace

std::string DeviceSelector::Describe() const {
    switch (kind) {
        case Kind::First:
            return "first device";
        case Kind::Index:
            return "#" + std::to_string(number);
        case Kind::Location: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(number));
            return hex;
        }
        case Kind::Serial:
        case Kind::Port:
            return text;
    }
    return text;
}

bool DeviceSelector::Matches(const DeviceInfo& device) const {
    switch (kind) {
        case Kind::First:
            return device.index == 0;
        case Kind::Index:
            return device.index == number;
        case Kind::Location:
            return device.location && *device.location == number;
        case Kind::Serial:
            return !text.empty() && device.serialNumber == text;
        case Kind::Port:
            return !text.empty() && device.port == text;
    }
    return false;
}

bool ParseDeviceSelector(std::string_view text, DeviceSelector& out, std::string& error) {
    DeviceSelector parsed;
    if (text.empty()) {
        error = "an empty device id";
        return false;
    }
    if (text.front() == '#') {
        parsed.kind = DeviceSelector::Kind::Index;
        if (!ParseNumber(text.substr(1), 10, parsed.number)) {
            error = "'" + std::string(text) + "' is not a device index (#0, #1, ...)";
            return false;
        }
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        parsed.kind = DeviceSelector::Kind::Location;
        if (!ParseNumber(text.substr(2), 16, parsed.number)) {
            error = "'" + std::string(text) + "' is not a location id (0x2111, ...)";
            return false;
        }
    } else {
        parsed.kind = DeviceSelector::Kind::Serial;
        parsed.text = std::string(text);
    }
    out = parsed;
    return true;
}

bool ParsePortSelector(std::string_view path, DeviceSelector& out, std::string& error) {
    if (path.empty()) {
        error = "an empty serial port path";
        return false;
    }
    out = DeviceSelector{DeviceSelector::Kind::Port, 0, std::string(path)};
    return true;
}

}  // namespace tolvex
