// The plugged file (plugged=PATH): which devices are on the bus now, so that a test or a
// benchmark can plug boards in and take them out at moments of its choosing, as an operator
// does at a production station.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/bus.h"

namespace tolvex::sim {

namespace {

bool ParseNumber(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string SerialNumberOf(std::uint32_t deviceIndex, std::uint32_t board) {
    char text[24];
    if (board == 0) {
        std::snprintf(text, sizeof text, "TVX%05X", LocationIdOf(deviceIndex));
    } else {
        std::snprintf(text, sizeof text, "TVB%05u", board);
    }
    return text;
}

std::vector<std::optional<std::uint32_t>> PluggedBoards(std::string_view text,
                                                        std::uint32_t devices,
                                                        std::vector<std::string>* ignored) {
    std::vector<std::optional<std::uint32_t>> boards(devices);
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(", \t\r\n");
        const std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (entry.empty()) {
            continue;
        }
        const std::size_t colon = entry.find(':');
        std::uint32_t place = 0;
        std::uint32_t board = 0;
        if (!ParseNumber(entry.substr(0, colon), place) || place >= devices ||
            (colon != std::string_view::npos && !ParseNumber(entry.substr(colon + 1), board))) {
            if (ignored != nullptr) {
                ignored->emplace_back(entry);
            }
            continue;
        }
        boards[place] = board;
    }
    return boards;
}

namespace detail {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Taken out: as vanish_block makes a device go. Its handles stay gone even when the place
// holds a board again.
void Unplug(Bus& bus, std::size_t index) {
    Device& d = bus.devices[index];
    if (d.tolvex) {
        CompleteFlashFile(bus, d);
    }
    d.present = false;
    d.open = false;
    d.rx.clear();
    for (auto& [value, handle] : bus.handles) {
        if (handle.device == index && handle.open) {
            handle.gone = true;
            handle.lastError = kErrDeviceNotConnected;
        }
    }
    Trace(bus, "# device " + std::to_string(index) + " taken out");
    gWake.notify_all();
}

}  // namespace

void RefreshPlugged(Bus& bus, bool force) {
    const std::string& path = bus.scenario.pluggedPath;
    if (path.empty()) {
        return;
    }
    const FileStamp stamp = StampOf(path);
    if (!force && stamp == bus.pluggedStamp) {
        return;
    }
    bus.pluggedStamp = stamp;
    const auto count = static_cast<std::uint32_t>(bus.devices.size());
    std::vector<std::string> ignored;
    // A missing file: no device on the bus.
    const std::vector<std::optional<std::uint32_t>> now =
        stamp.exists ? PluggedBoards(ReadWhole(path), count, &ignored)
                     : std::vector<std::optional<std::uint32_t>>(count);
    for (const std::string& entry : ignored) {
        Trace(bus, "# plugged: '" + entry + "' names no device; left out");
    }
    bus.plugged.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (now[i] == bus.plugged[i]) {
            continue;  // a device that vanished stays gone until the file takes it out
        }
        if (bus.plugged[i] && bus.devices[i].present) {
            Unplug(bus, i);
        }
        if (now[i]) {
            bus.devices[i] = PlugIn(bus.scenario, i, *now[i]);
            Trace(bus, "# device " + std::to_string(i) + " put in: " + SerialNumberOf(i, *now[i]));
        } else {
            bus.devices[i].present = false;
        }
        bus.plugged[i] = now[i];
    }
}

}  // namespace detail

}  // namespace tolvex::sim
