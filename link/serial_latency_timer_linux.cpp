// The latency timer of an FTDI serial port on Linux: ftdi_sio's sysfs attribute, else the
// port's low-latency flag.
#include "link/serial_latency_timer.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolvex {

namespace {

// Writes `text` into a sysfs attribute (or any file); 0 or the errno.
int WriteAttribute(const std::string& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error =
        written == static_cast<ssize_t>(text.size()) ? 0 : (written < 0 ? errno : EIO);
    ::close(fd);
    return error;
}

// Reads a latency value (1..255 ms) from a sysfs attribute; 0 or the errno.
int ReadLatencyAttribute(const std::string& file, std::uint8_t& ms) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char text[16] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (error != 0) {
        return error;
    }
    const char* end = text + got;
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) {
        --end;
    }
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc{} || ptr != end || value == 0 || value > 255) {
        return EINVAL;
    }
    ms = static_cast<std::uint8_t>(value);
    return 0;
}

}  // namespace

LatencyReport SerialLatencyTimer::Lower(int fd) {
    if (file_.empty() || !std::filesystem::exists(file_)) {
        LatencyReport report;
        report.outcome = LatencyReport::Outcome::NotOffered;
        return report;
    }
    const LatencyReport report = LowerLatencyTimer(
        {[this](std::uint8_t& ms) {
             return static_cast<std::uint32_t>(ReadLatencyAttribute(file_, ms));
         },
         [this, fd](std::uint8_t ms) { return static_cast<std::uint32_t>(Set(fd, ms)); }});
    if (report.outcome == LatencyReport::Outcome::Lowered) {
        stock_ = report.stockMs;
    }
    inUseMs_ = report.usedMs;
    return report;
}

void SerialLatencyTimer::ReadStock() {
    std::uint8_t ms = 0;
    if (!file_.empty() && ReadLatencyAttribute(file_, ms) == 0) {
        inUseMs_ = ms;
    }
}

int SerialLatencyTimer::Set(int fd, std::uint8_t ms) {
    const int error = WriteAttribute(file_, std::to_string(ms));
    if (error == 0) {
        return 0;
    }
    // The attribute is root's to write. ftdi_sio also runs the timer at 1 ms while the
    // port's low-latency flag is set, which the port's user may change.
    serial_struct serial{};
    if (ms == 1 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
        const int before = serial.flags;
        serial.flags = before | kLowLatency;
        if ((before & kLowLatency) == 0 && ::ioctl(fd, TIOCSSERIAL, &serial) == 0) {
            flagsBeforeLowLatency_ = before;
            return 0;
        }
    }
    return error;
}

void SerialLatencyTimer::Restore(int fd) {
    const std::optional<std::uint8_t> stock = std::exchange(stock_, std::nullopt);
    if (!stock) {
        return;
    }
    if (const std::optional<int> flags = std::exchange(flagsBeforeLowLatency_, std::nullopt)) {
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags = *flags;
            ::ioctl(fd, TIOCSSERIAL, &serial);
        }
        return;
    }
    WriteAttribute(file_, std::to_string(*stock));
}

}  // namespace tolvex
