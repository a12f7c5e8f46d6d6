// QEMU's emulated FTDI chip as the wire: its trace events read as the line, its socket as the
// bytes.
#include "sim/tools/qemu_chip_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "os/retry_on_interrupt.h"

namespace tolvex::sim::serving {

namespace {

// The vendor requests of the chip, as QEMU's trace shows them: the request type in the high
// byte (0x40 host to device, 0xc0 device to host), the request in the low byte.
constexpr unsigned kResetRequest = 0x4000;
constexpr unsigned kSetLatencyRequest = 0x4009;
constexpr unsigned kGetLatencyRequest = 0xc00a;
// SET_FLOW_CTRL's handshake bits.
constexpr std::uint8_t kFlowRtsCts = 1;
constexpr std::uint8_t kFlowDtrDsr = 2;
constexpr std::uint8_t kFlowXonXoff = 4;

// A parity or stop bits value that no line has, for a field never set.
constexpr std::uint8_t kUnknown = 0xFF;

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

std::string ErrorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string Number(unsigned value) {
    return std::to_string(value);
}

}  // namespace

std::optional<std::string> TakeChipEvent(std::string_view logLine, ChipSettings& chip) {
    // "[pid@seconds:]usb_serial_<event> dev <bus>:<address> <words>"
    const std::size_t at = logLine.find("usb_serial_");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string line(logLine.substr(at));
    char event[48] = {};
    int bus = 0;
    unsigned address = 0;
    int words = 0;
    if (std::sscanf(line.c_str(), "usb_serial_%47s dev %d:%u %n", event, &bus, &address, &words) <
            3 ||
        words == 0) {
        return std::nullopt;
    }
    const char* rest = line.c_str() + words;
    const std::string_view name(event);
    int a = 0;
    int b = 0;
    unsigned request = 0;
    unsigned value = 0;
    char parity = 0;
    if (name == "reset") {
        chip = ChipSettings{};
        return std::string("chip: USB reset (its line is unknown until the driver sets it)");
    }
    if (name == "set_baud" && std::sscanf(rest, "baud rate %d", &a) == 1) {
        chip.baud = static_cast<std::uint32_t>(a);
        return std::nullopt;
    }
    if (name == "set_data" &&
        std::sscanf(rest, "parity %c, data bits %d, stop bits %d", &parity, &a, &b) == 3) {
        chip.parity = parity;
        chip.dataBits = static_cast<std::uint8_t>(a);
        chip.stopBits = static_cast<std::uint8_t>(b);
        return std::nullopt;
    }
    if (name == "set_flow_control" && std::sscanf(rest, "flow control %d", &a) == 1) {
        chip.flow = static_cast<std::uint8_t>(a);
        return std::nullopt;
    }
    // QEMU stalls the request (its chip takes neither), where a real chip would set the line:
    // either way one the bootloader does not hear.
    if (name == "unsupported_parity" && std::sscanf(rest, "unsupported parity %d", &a) == 1) {
        chip.parity = a == 0x300 ? 'M' : 'S';
        return "chip: refused parity " + std::string(1, chip.parity);
    }
    if (name == "unsupported_stopbits" && std::sscanf(rest, "unsupported stop bits %d", &a) == 1) {
        chip.stopBits = 15;
        return std::string("chip: refused 1.5 stop bits");
    }
    if (name == "unsupported_data_bits") {
        return "chip: " + std::string(rest);
    }
    if (name == "handle_control" &&
        std::sscanf(rest, "got control 0x%x, value 0x%x", &request, &value) == 2) {
        switch (request) {
            case kResetRequest:
                return value == 0
                           ? "chip: SIO reset (ftdi_sio sends one whenever the port opens)"
                           : "chip: purge " + std::string(value == 1 ? "receive" : "transmit") +
                                 " buffer";
            case kSetLatencyRequest:
                chip.latencyMs = value;
                return "chip: latency timer set to " + Number(value) + " ms";
            case kGetLatencyRequest:
                return std::string("chip: latency timer read");
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

D2xxDcb DcbOf(const ChipSettings& chip) {
    D2xxDcb dcb{};
    dcb.baudRate = chip.baud;
    dcb.byteSize = chip.dataBits;
    switch (chip.parity) {
        case 'N':
            dcb.parity = kDcbNoParity;
            break;
        case 'O':
            dcb.parity = 1;
            break;
        case 'E':
            dcb.parity = 2;
            break;
        case 'M':
            dcb.parity = 3;
            break;
        case 'S':
            dcb.parity = 4;
            break;
        default:
            dcb.parity = kUnknown;  // never set since the chip's last USB reset
            break;
    }
    switch (chip.stopBits) {
        case 1:
            dcb.stopBits = kDcbOneStopBit;
            break;
        case 2:
            dcb.stopBits = 2;
            break;
        case 15:
            dcb.stopBits = 1;
            break;
        default:
            dcb.stopBits = kUnknown;
            break;
    }
    dcb.flags = ((chip.flow & kFlowXonXoff) != 0 ? kDcbOutX | kDcbInX : 0u) |
                ((chip.flow & kFlowRtsCts) != 0 ? kDcbOutxCtsFlow : 0u) |
                ((chip.flow & kFlowDtrDsr) != 0 ? kDcbOutxDsrFlow : 0u);
    return dcb;
}

QemuChipWire::~QemuChipWire() {
    Unplug();
    if (log_ >= 0) {
        close(log_);
    }
}

bool QemuChipWire::Open(const std::string& socketPath, const std::string& logPath,
                        std::string& error) {
    socketPath_ = socketPath;
    logPath_ = logPath;
    if (mkfifo(logPath.c_str(), 0600) != 0 && errno != EEXIST) {
        error = ErrorText("making the FIFO " + logPath);
        return false;
    }
    struct stat info {};
    if (stat(logPath.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        error = logPath + " is not a FIFO";
        return false;
    }
    log_ = open(logPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (log_ < 0) {
        error = ErrorText("opening " + logPath);
        return false;
    }
    return Plug(error);
}

bool QemuChipWire::Plug(std::string& error) {
    Unplug();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        error = "the socket's path is too long: " + socketPath_;
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // QEMU makes the socket as it starts, which may be after this tool did.
    const auto giveUp = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = ErrorText("socket");
            return false;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Answers are written only as far as QEMU takes them: a detached chip reads nothing.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            socket_ = fd;
            return true;
        }
        const int failure = errno;
        close(fd);
        if ((failure != ENOENT && failure != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= giveUp) {
            errno = failure;
            error = ErrorText("connecting to " + socketPath_);
            return false;
        }
        std::this_thread::sleep_for(kConnectRetry);
    }
}

void QemuChipWire::Unplug() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

void QemuChipWire::Update(std::vector<WireNews>& news) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = RetryOnInterrupt([&] { return read(log_, chunk, sizeof chunk); });
        if (got <= 0) {
            break;  // all there is (the FIFO is held open for writing too: it never ends)
        }
        partial_.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::optional<std::string> note =
            TakeChipEvent(std::string_view(partial_).substr(start, end - start), chip_);
        if (note) {
            news.push_back({std::move(*note), std::nullopt});
        }
        // Every line the chip had, however briefly: the one the port opened on shows too.
        news.push_back({{}, DcbOf(chip_)});
    }
    partial_.erase(0, start);
}

std::string QemuChipWire::Describe() const {
    return "through QEMU's FTDI chip (" + socketPath_ + ", its requests from " + logPath_ + ")";
}

}  // namespace tolvex::sim::serving
