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
    return bus.recording || bus.trace.IsOpen();
}

void Trace(Bus& bus, const std::string& line) {
    if (!Tracing(bus)) {
        return;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", static_cast<double>(Now(bus)) / 1000.0);
    std::string full = stamp + line;
    if (bus.trace.IsOpen()) {
        // Written at once: the file is whole whenever the program using the driver ends.
        bus.trace.WriteLine(bus.traceTag + full);
    }
    if (bus.recording) {
        bus.seen.calls.push_back(std::move(full));
    }
}

namespace {

void OpenFlashFile(Bus& bus, Device& d) {
    d.flash.close();
    d.flash.clear();
    d.flash.open(d.flashPath, std::ios::binary | std::ios::trunc);
    if (!d.flash) {
        Trace(bus, "# could not write the flash image to " + d.flashPath);
    }
}

}  // namespace

void StartFlashFile(Bus& bus, Device& d) {
    if (d.flashStarted || d.flashPath.empty()) {
        return;
    }
    d.flashStarted = true;
    OpenFlashFile(bus, d);  // a fresh device holds nothing yet
}

void EraseFlash(Bus& bus, Device& d) {
    d.seen.flash.clear();
    d.seen.deviceSum = 0;
    if (d.flashStarted) {
        OpenFlashFile(bus, d);
    }
}

void AppendFlash(Bus& bus, Device& d, const std::uint8_t* bytes, std::size_t n) {
    if (bus.recording) {
        d.seen.flash.insert(d.seen.flash.end(), bytes, bytes + n);
    }
    if (d.flash.is_open()) {
        d.flash.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    }
}

void CompleteFlashFile(Bus& bus, Device& d) {
    if (d.flash.is_open() && !d.flash.flush()) {
        Trace(bus, "# could not write the flash image to " + d.flashPath);
    }
}

}  // namespace tolvex::sim::detail
