// The serial access layer on Linux: an open terminal device as a ByteLink, through poll.
#include "link/serial_port_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <utility>

#include "link/serial_latency_timer.h"
#include "os/retry_on_interrupt.h"

namespace tolvex {

std::string SystemErrorText(int error) {
    return std::generic_category().message(error);
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that a poll() never wakes before it.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Errors that say the device itself is gone rather than one transfer refused.
bool DeviceGoneError(int error) {
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE;
}

class SerialPortLink final : public ByteLink {
  public:
    SerialPortLink(int fd, std::string port, std::string latencyFile)
        : fd_(fd), port_(std::move(port)), latency_(std::move(latencyFile)) {}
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
            const ssize_t put =
                RetryOnInterrupt([&] { return ::write(fd_, bytes + done, n - done); });
            if (put > 0) {
                done += static_cast<std::uint32_t>(put);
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
            const ssize_t got = RetryOnInterrupt(
                [&] { return ::read(fd_, buffer + result.count, n - result.count); });
            if (got > 0) {
                result.count += static_cast<std::uint32_t>(got);
                continue;
            }
            if (got == 0) {
                // End of file on a terminal: it was hung up, its device is gone.
                Lost("the port was hung up");
                return {};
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
        latency_.Restore(fd);
        // Others may open the port again; the flock goes with the descriptor.
        ::ioctl(fd, TIOCNXCL);
        // On Linux the descriptor is released even when close reports EINTR.
        return ::close(fd) == 0 || errno == EINTR;
    }

    LinkFault Fault() const override { return fault_; }
    std::uint32_t HandOverMs() const override { return HandOverMsFor(latency_.InUseMs()); }

    // The chip's latency timer: ftdi_sio's attribute, else its low-latency flag (1 ms).
    LatencyReport LowerLatency() { return latency_.Lower(fd_); }

    // Left alone, the timer is still worth knowing: how long a reply may wait in the chip.
    void NoteStockLatency() { latency_.ReadStock(); }

  private:
    // Waits until the port is ready for `events` or the deadline passes. False when it did
    // not get ready: the time ran out, or the port failed (then fault_ says so).
    bool Await(short events, Clock::time_point deadline) {
        for (;;) {
            if (MillisecondsUntil(deadline) == 0) {
                return false;
            }
            pollfd port{fd_, events, 0};
            // An interrupted wait goes on for what is left of the time.
            const int ready =
                RetryOnInterrupt([&] { return ::poll(&port, 1, MillisecondsUntil(deadline)); });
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
            Lost(SystemErrorText(error));
        } else if (fault_.kind == LinkFault::Kind::None) {
            fault_ = LinkFault{LinkFault::Kind::Failed, port_, SystemErrorText(error)};
        }
        return false;
    }

    void Lost(std::string detail) {
        if (fault_.kind != LinkFault::Kind::DeviceGone) {
            fault_ = LinkFault{LinkFault::Kind::DeviceGone, port_, std::move(detail)};
        }
    }

    int fd_ = -1;
    std::string port_;
    std::uint32_t readTotalMs_ = 0;
    std::uint32_t writeTotalMs_ = 0;
    LinkFault fault_;
    SerialLatencyTimer latency_;  // ftdi_sio's latency timer of this port
};

}  // namespace

std::unique_ptr<ByteLink> MakeSerialPortLink(int fd, std::string port, std::string latencyFile,
                                             LatencyTimerUse use, LatencyReport& latency) {
    auto link = std::make_unique<SerialPortLink>(fd, std::move(port), std::move(latencyFile));
    latency = LatencyReport{};
    if (use == LatencyTimerUse::Lower) {
        latency = link->LowerLatency();
    } else {
        link->NoteStockLatency();
    }
    return link;
}

}  // namespace tolvex
