// The simulator's records: the trace text (a file and/or the recorded calls) and the flash
// image (the recorded bytes and/or a file).
#include <cstdio>

#include "sim/bus.h"

namespace tolvex::sim::detail {

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    text.reserve(n * 3);
    char one[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(one, sizeof one, i ? " %02x" : "%02x", bytes[i]);
        text += one;
    }
    return text;
}

std::string HandleText(D2xxHandle h) {
    return Hex(reinterpret_cast<std::uintptr_t>(h));
}

bool Tracing(const Bus& bus) {
    return bus.recording || bus.trace.is_open();
}

void Trace(Bus& bus, const std::string& line) {
    if (!Tracing(bus)) {
        return;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", static_cast<double>(Now(bus)) / 1000.0);
    std::string full = stamp + line;
    if (bus.trace.is_open()) {
        // Flushed at once: the file is whole whenever the program using the driver ends.
        bus.trace << full << '\n';
        bus.trace.flush();
    }
    if (bus.recording) {
        bus.seen.calls.push_back(std::move(full));
    }
}

namespace {

void OpenFlashFile(Bus& bus) {
    bus.flash.close();
    bus.flash.clear();
    bus.flash.open(bus.scenario.flashPath, std::ios::binary | std::ios::trunc);
    if (!bus.flash) {
        Trace(bus, "# could not write the flash image to " + bus.scenario.flashPath);
    }
}

}  // namespace

void EraseFlash(Bus& bus) {
    bus.seen.flash.clear();
    bus.seen.deviceSum = 0;
    if (!bus.scenario.flashPath.empty()) {
        OpenFlashFile(bus);
    }
}

void AppendFlash(Bus& bus, const std::uint8_t* bytes, std::size_t n) {
    if (bus.recording) {
        bus.seen.flash.insert(bus.seen.flash.end(), bytes, bytes + n);
    }
    if (bus.flash.is_open()) {
        bus.flash.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    }
}

void CompleteFlashFile(Bus& bus) {
    if (bus.flash.is_open() && !bus.flash.flush()) {
        Trace(bus, "# could not write the flash image to " + bus.scenario.flashPath);
    }
}

}  // namespace tolvex::sim::detail
