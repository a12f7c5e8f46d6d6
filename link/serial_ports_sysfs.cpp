// Finding the FTDI serial ports in Linux's sysfs: every terminal in class/tty whose device
// hangs below a USB device with vendor id 0403.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "link/serial_port.h"

namespace tolvex {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFtdiVendor = "0403";
// From the port's device folder up to the USB device: the port, its USB interface, the device.
constexpr int kLevelsToUsbDevice = 4;

// One sysfs attribute's text without its line end; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
}

// The USB device a port belongs to: the nearest folder at or above `port` with an idVendor.
bool FindUsbDevice(const fs::path& port, fs::path& usb) {
    std::error_code error;
    fs::path folder = port;
    for (int level = 0; level < kLevelsToUsbDevice && folder.has_relative_path(); ++level) {
        if (fs::exists(folder / "idVendor", error)) {
            usb = folder;
            return true;
        }
        folder = folder.parent_path();
    }
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "1-2:1.0" before "1-10:1.0": runs of digits compare as numbers, the rest as text.
bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && IsDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && IsDigit(b[j])) {
                ++j;
            }
            std::string_view numberA = a.substr(startA, i - startA);
            std::string_view numberB = b.substr(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == '0') {
                numberA.remove_prefix(1);
            }
            while (numberB.size() > 1 && numberB.front() == '0') {
                numberB.remove_prefix(1);
            }
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

bool ListSerialPorts(const SerialPortPlaces& places, std::vector<DeviceInfo>& out) {
    out.clear();
    std::error_code error;
    fs::directory_iterator entries(fs::path(places.sysfsRoot) / "class" / "tty", error);
    if (error) {
        return false;
    }
    struct Found {
        std::string usbPath;  // the port's own device folder, for the order
        DeviceInfo info;
    };
    std::vector<Found> found;
    for (const fs::directory_entry& entry : entries) {
        // Virtual terminals have no device; serial ports' devices lead to their bus.
        const fs::path device = fs::canonical(entry.path() / "device", error);
        fs::path usb;
        if (error || !FindUsbDevice(device, usb) ||
            ReadAttribute(usb / "idVendor") != kFtdiVendor) {
            continue;
        }
        Found port;
        port.usbPath = device.string();
        port.info.port = (fs::path(places.devRoot) / entry.path().filename()).string();
        // The first folder below the USB device is its interface: "1-1.4:1.0".
        const fs::path below = device.lexically_relative(usb);
        port.info.usbPath = below.empty() || *below.begin() == "." ? usb.filename().string()
                                                                   : below.begin()->string();
        port.info.serialNumber = ReadAttribute(usb / "serial");
        port.info.description = ReadAttribute(usb / "product");
        if (port.info.description.empty()) {
            port.info.description = ReadAttribute(usb / "manufacturer");
        }
        found.push_back(std::move(port));
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return NaturalLess(a.usbPath, b.usbPath); });
    for (Found& port : found) {
        port.info.index = static_cast<std::uint32_t>(out.size());
        out.push_back(std::move(port.info));
    }
    return true;
}

}  // namespace tolvex
