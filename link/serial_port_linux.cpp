// The serial access layer on Linux: a terminal device as a ByteLink, through termios and poll.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "link/latency_timer.h"
#include "link/serial_port.h"
#include "link/terminal_line.h"

namespace tolvex {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static_assert(kLinkBaudRate == 500000, "the termios speed below must match the link's baud rate");
constexpr speed_t kLineSpeed = B500000;

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

// Milliseconds left until `deadline`, rounded up so that a poll() never wakes before it.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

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

// The group a device node belongs to ("dialout"), or empty.
std::string GroupOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    char buffer[1024];
    if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return {};
    }
    return found->gr_name;
}

OpenFailure FailureOfOpen(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return OpenFailure::NoPermission;
        case EBUSY:
            return OpenFailure::Busy;
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
            return OpenFailure::NotFound;
        default:
            return OpenFailure::OpenRefused;
    }
}

// Errors that say the device itself is gone rather than one transfer refused.
bool DeviceGoneError(int error) {
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE;
}

class SerialPortLink final : public ByteLink {
  public:
    SerialPortLink(int fd, std::string port, std::string latencyFile)
        : fd_(fd), port_(std::move(port)), latencyFile_(std::move(latencyFile)) {}
    ~SerialPortLink() override { Close(); }
    SerialPortLink(const SerialPortLink&) = delete;
    SerialPortLink& operator=(const SerialPortLink&) = delete;

    bool IsOpen() const override { return fd_ >= 0; }

    // A timeout of 0 means no waiting: what is there (or what fits) at once.
    bool SetTimeouts(std::uint32_t readTotalMs, std::uint32_t writeTotalMs) override {
        readTotalMs_ = readTotalMs;
        writeTotalMs_ = writeTotalMs;
        return IsOpen();
    }

    bool Write(const std::uint8_t* bytes, std::uint32_t n) override {
        if (!IsOpen()) {
            return false;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(writeTotalMs_);
        std::uint32_t done = 0;
        while (done < n) {
            const ssize_t put = ::write(fd_, bytes + done, n - done);
            if (put > 0) {
                done += static_cast<std::uint32_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return Failed(errno);
            }
            // The output queue is full: wait for room, within the write timeout.
            if (!Await(POLLOUT, deadline)) {
                return false;
            }
        }
        return true;
    }

    LinkReadResult Read(std::uint8_t* buffer, std::uint32_t n) override {
        LinkReadResult result;
        if (!IsOpen()) {
            return result;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(readTotalMs_);
        while (result.count < n) {
            const ssize_t got = ::read(fd_, buffer + result.count, n - result.count);
            if (got > 0) {
                result.count += static_cast<std::uint32_t>(got);
                continue;
            }
            if (got == 0) {
                // End of file on a terminal: it was hung up, its device is gone.
                Lost("the port was hung up");
                return {};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Failed(errno);
                return {};
            }
            if (!Await(POLLIN, deadline)) {
                if (fault_.kind != LinkFault::Kind::None) {
                    return {};
                }
                break;  // the read's time is up: a short read
            }
        }
        result.ok = true;
        return result;
    }

    void Purge() override {
        if (IsOpen()) {
            ::tcflush(fd_, TCIOFLUSH);
        }
    }

    bool Close() override {
        if (!IsOpen()) {
            return true;
        }
        const int fd = std::exchange(fd_, -1);
        RestoreLatency(fd);
        // Others may open the port again; the flock goes with the descriptor.
        ::ioctl(fd, TIOCNXCL);
        // On Linux the descriptor is released even when close reports EINTR.
        return ::close(fd) == 0 || errno == EINTR;
    }

    LinkFault Fault() const override { return fault_; }

    // The chip's latency timer: ftdi_sio's attribute, else its low-latency flag (1 ms).
    LatencyReport LowerLatency() {
        if (latencyFile_.empty() || !fs::exists(latencyFile_)) {
            LatencyReport report;
            report.outcome = LatencyReport::Outcome::NotOffered;
            return report;
        }
        const LatencyReport report = LowerLatencyTimer(
            {[this](std::uint8_t& ms) {
                 return static_cast<std::uint32_t>(ReadLatencyAttribute(latencyFile_, ms));
             },
             [this](std::uint8_t ms) { return static_cast<std::uint32_t>(SetLatency(ms)); }});
        if (report.outcome == LatencyReport::Outcome::Lowered) {
            stockLatency_ = report.stockMs;
        }
        return report;
    }

  private:
    // Waits until the port is ready for `events` or the deadline passes. False when it did
    // not get ready: the time ran out, or the port failed (then fault_ says so).
    bool Await(short events, Clock::time_point deadline) {
        for (;;) {
            const int wait = MillisecondsUntil(deadline);
            if (wait == 0) {
                return false;
            }
            pollfd port{fd_, events, 0};
            const int ready = ::poll(&port, 1, wait);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                Failed(errno);
                return false;
            }
            if (ready == 0) {
                continue;  // the next round sees whether the deadline passed
            }
            if ((port.revents & events) != 0) {
                return true;  // the read or write itself tells a hang-up apart
            }
            if ((port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                Lost("the port was hung up");
                return false;
            }
        }
    }

    bool Failed(int error) {
        if (DeviceGoneError(error)) {
            Lost(ErrorText(error));
        } else if (fault_.kind == LinkFault::Kind::None) {
            fault_ = LinkFault{LinkFault::Kind::Failed, port_, ErrorText(error)};
        }
        return false;
    }

    void Lost(std::string detail) {
        if (fault_.kind != LinkFault::Kind::DeviceGone) {
            fault_ = LinkFault{LinkFault::Kind::DeviceGone, port_, std::move(detail)};
        }
    }

    int SetLatency(std::uint8_t ms) {
        const int error = WriteAttribute(latencyFile_, std::to_string(ms));
        if (error == 0) {
            return 0;
        }
        // The attribute is root's to write. ftdi_sio also runs the timer at 1 ms while the
        // port's low-latency flag is set, which the port's user may change.
        serial_struct serial{};
        if (ms == 1 && ::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
            constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
            const int before = serial.flags;
            serial.flags = before | kLowLatency;
            if ((before & kLowLatency) == 0 && ::ioctl(fd_, TIOCSSERIAL, &serial) == 0) {
                flagsBeforeLowLatency_ = before;
                return 0;
            }
        }
        return error;
    }

    // Puts back what LowerLatency changed. A failure only leaves the port faster than it was.
    void RestoreLatency(int fd) {
        const std::optional<std::uint8_t> stock = std::exchange(stockLatency_, std::nullopt);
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
        WriteAttribute(latencyFile_, std::to_string(*stock));
    }

    int fd_ = -1;
    std::string port_;
    std::string latencyFile_;  // ftdi_sio's latency_timer of this port; empty when unknown
    std::uint32_t readTotalMs_ = 0;
    std::uint32_t writeTotalMs_ = 0;
    LinkFault fault_;
    std::optional<std::uint8_t> stockLatency_;  // set once the timer was lowered
    std::optional<int> flagsBeforeLowLatency_;  // set when it was lowered by the flag
};

// Owns a descriptor until it is handed to a link.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

class SerialDeviceOpener final : public DeviceOpener {
  public:
    explicit SerialDeviceOpener(SerialPortPlaces places) : places_(std::move(places)) {}

    std::string Describe() const override {
        return "the kernel's serial driver (FTDI serial ports of " + places_.sysfsRoot +
               "/class/tty)";
    }

    bool ListDevices(std::vector<DeviceInfo>& out) override {
        return ListSerialPorts(places_, out);
    }

    std::unique_ptr<ByteLink> Open(const DeviceSelector& which, LatencyTimerUse latency,
                                   OpenReport& report) override {
        report = OpenReport{};
        std::string ttyName;
        if (!Choose(which, report, ttyName)) {
            return nullptr;
        }
        const std::string& path = report.device.port;
        const auto fail = [&report](OpenFailure failure, std::string step, int error) {
            report.failure = failure;
            report.step = std::move(step);
            report.detail = error != 0 ? ErrorText(error) : std::string();
            return nullptr;
        };

        Descriptor port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (port.Get() < 0) {
            const int error = errno;
            const OpenFailure failure = FailureOfOpen(error);
            if (failure == OpenFailure::NoPermission) {
                report.group = GroupOf(path);
            }
            return fail(failure, "open", error);
        }
        // Another program of ours, or one that locks the same way, holds it: even root, whom
        // TIOCEXCL does not keep out, meets the lock.
        if (::flock(port.Get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            return fail(error == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::OpenRefused,
                        "flock", error);
        }
        if (::isatty(port.Get()) != 1) {
            return fail(OpenFailure::SetupFailed, "isatty", errno);
        }
        // From now on no other program may open the port (root excepted).
        if (::ioctl(port.Get(), TIOCEXCL) != 0) {
            return fail(OpenFailure::SetupFailed, "TIOCEXCL", errno);
        }
        termios line{};
        if (::tcgetattr(port.Get(), &line) != 0) {
            return fail(OpenFailure::SetupFailed, "tcgetattr", errno);
        }
        MakeBootloaderLine(line);
        if (::tcsetattr(port.Get(), TCSANOW, &line) != 0) {
            return fail(OpenFailure::SetupFailed, "tcsetattr", errno);
        }
        termios set{};
        if (::tcgetattr(port.Get(), &set) != 0 || !IsBootloaderLine(set)) {
            report.failure = OpenFailure::SetupFailed;
            report.step = "tcsetattr";
            report.detail = "the port did not take 500000 baud, 8N1, raw, without flow control";
            return nullptr;
        }

        const std::string latencyFile = ttyName.empty()
                                            ? std::string()
                                            : (fs::path(places_.sysfsRoot) / "class" / "tty" /
                                               ttyName / "device" / "latency_timer")
                                                  .string();
        auto link = std::make_unique<SerialPortLink>(port.Release(), path, latencyFile);
        if (latency == LatencyTimerUse::Lower) {
            report.latency = link->LowerLatency();
        }
        return link;
    }

  private:
    // The port `which` names: its path in report.device.port, and the name its sysfs entry has
    // (for the latency timer). False with report.failure set when there is none.
    bool Choose(const DeviceSelector& which, OpenReport& report, std::string& ttyName) {
        std::vector<DeviceInfo> ports;
        ListSerialPorts(places_, ports);
        if (which.kind == DeviceSelector::Kind::Port) {
            report.device.port = which.text;
            std::error_code error;
            for (const DeviceInfo& listed : ports) {
                if (listed.port == which.text || fs::equivalent(listed.port, which.text, error)) {
                    report.device = listed;
                    report.device.port = which.text;
                    ttyName = fs::path(listed.port).filename().string();
                    return true;
                }
            }
            // Not an FTDI port we know of, or under another name (/dev/serial/by-id/...):
            // sysfs knows the terminal by the name its node really has.
            const fs::path real = fs::canonical(which.text, error);
            ttyName = error ? std::string() : real.filename().string();
            return true;
        }
        if (ports.empty()) {
            report.failure = OpenFailure::NoDevice;
            report.step = "no FTDI serial port in " + places_.sysfsRoot + "/class/tty";
            return false;
        }
        for (const DeviceInfo& listed : ports) {
            if (which.Matches(listed)) {
                report.device = listed;
                ttyName = fs::path(listed.port).filename().string();
                return true;
            }
        }
        report.failure = OpenFailure::NotFound;
        report.step = "no such device";
        return false;
    }

    SerialPortPlaces places_;
};

}  // namespace

// With the descriptor non-blocking and VMIN 1, "nothing yet" is EAGAIN, and end of file only
// ever means the port was hung up.
void MakeBootloaderLine(termios& line) {
    line.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, kLineSpeed);
    cfsetospeed(&line, kLineSpeed);
}

// A terminal may accept tcsetattr and quietly keep other values: the layer checks what it holds.
bool IsBootloaderLine(const termios& line) {
    return cfgetispeed(&line) == kLineSpeed && cfgetospeed(&line) == kLineSpeed &&
           (line.c_cflag & CSIZE) == CS8 && (line.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
           (line.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR)) == 0 &&
           (line.c_oflag & OPOST) == 0 && (line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

bool SerialPortLayerAvailable() {
    return true;
}

std::unique_ptr<DeviceOpener> MakeSerialDeviceOpener(const SerialPortPlaces& places) {
    return std::make_unique<SerialDeviceOpener>(places);
}

}  // namespace tolvex
