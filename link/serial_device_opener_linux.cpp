// The serial access layer on Linux as a device opener: chooses a port among the FTDI serial
// ports sysfs lists (or takes a named one), opens it for exclusive use, sets the bootloader's
// line and reads it back, and hands the descriptor to the link.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "link/serial_port.h"
#include "link/serial_port_link.h"
#include "link/terminal_line.h"
#include "os/owned_descriptor.h"

namespace tolvex {

namespace {

namespace fs = std::filesystem;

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
            report.detail = error != 0 ? SystemErrorText(error) : std::string();
            return nullptr;
        };

        OwnedDescriptor port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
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
        return MakeSerialPortLink(port.Release(), path, latencyFile, latency, report.latency);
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

bool SerialPortLayerAvailable() {
    return true;
}

std::unique_ptr<DeviceOpener> MakeSerialDeviceOpener(const SerialPortPlaces& places) {
    return std::make_unique<SerialDeviceOpener>(places);
}

}  // namespace tolvex
