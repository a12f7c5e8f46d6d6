// tvu-sim-serial: the emulated Tolvex device on a pseudo-terminal, for the serial access layer
// (Linux). The program under test opens the terminal's slave side as it would /dev/ttyUSB0;
// this tool holds the master side, feeds what the program writes to the emulated bootloader
// (sim/device.cpp) and writes the device's answers back at their model times.
//
//   tvu-sim-serial [KEY=VALUE | SCENARIO-FILE]...
//
// The scenario keys are TOLVEX_SIM's; arguments, when given, replace the variable. The first
// line on standard output is the terminal's path; then it serves until SIGTERM, SIGINT or
// SIGHUP, and exits 0. Exit status 2: the scenario cannot be read; 1: no terminal.
//
// A terminal has no wire: the device hears the program's bytes only while the line the program
// set, read back from the terminal, is the bootloader's (500000 baud, one stop bit, no flow
// control). Until then the slave holds a deliberately unsuitable line (9600 baud, two stop
// bits, XON/XOFF, canonical, echo, output processing), and the kernel's line discipline treats
// the bytes accordingly. A pseudo-terminal always carries 8 data bits without parity (the
// kernel forces both), so those two fields cannot be wrong here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/tools/pseudo_terminal.h"

namespace {

using namespace tolvex;
using namespace tolvex::sim;
using namespace tolvex::sim::detail;

// The slave's line before the program sets its own: wrong in every field the program must set
// that a pseudo-terminal can hold.
void SetUnsuitableLine(int slave) {
    termios line{};
    if (tcgetattr(slave, &line) != 0) {
        return;
    }
    line.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    line.c_cflag = CS8 | CSTOPB | CREAD;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    tcsetattr(slave, TCSANOW, &line);
}

std::uint32_t BaudOf(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        case B460800:
            return 460800;
        case B500000:
            return 500000;
        case B921600:
            return 921600;
        case B1000000:
            return 1000000;
        default:
            return 0;
    }
}

// The line the program set on the terminal, in the terms the emulated device checks.
D2xxDcb LineOf(const termios& line) {
    D2xxDcb dcb{};
    const speed_t out = cfgetospeed(&line);
    const speed_t in = cfgetispeed(&line);
    // One wire, one speed: an input speed of its own garbles what the device sends.
    dcb.baudRate = (in == out || in == B0) ? BaudOf(out) : 0;
    switch (line.c_cflag & CSIZE) {
        case CS5:
            dcb.byteSize = 5;
            break;
        case CS6:
            dcb.byteSize = 6;
            break;
        case CS7:
            dcb.byteSize = 7;
            break;
        default:
            dcb.byteSize = 8;
            break;
    }
    dcb.parity = (line.c_cflag & PARENB) == 0 ? kDcbNoParity : ((line.c_cflag & PARODD) ? 1 : 2);
    dcb.stopBits = (line.c_cflag & CSTOPB) ? 2 : kDcbOneStopBit;
    dcb.flags = ((line.c_iflag & IXON) ? kDcbOutX : 0u) | ((line.c_iflag & IXOFF) ? kDcbInX : 0u) |
                ((line.c_cflag & CRTSCTS) ? kDcbOutxCtsFlow : 0u);
    return dcb;
}

// The bootloader never raises CTS: with RTS/CTS flow control on, the host sends nothing.
bool DeviceHears(const D2xxDcb& dcb) {
    return LineOk(dcb) && (dcb.flags & kDcbOutxCtsFlow) == 0;
}

std::string LineText(const termios& line, const D2xxDcb& dcb) {
    char text[200];
    const bool raw = (line.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (line.c_oflag & OPOST) == 0;
    std::snprintf(text, sizeof text,
                  "line: %u baud, %u data bits, parity %u, stop %u, XON/XOFF %s, RTS/CTS %s, %s",
                  dcb.baudRate, dcb.byteSize, dcb.parity, dcb.stopBits,
                  (dcb.flags & (kDcbOutX | kDcbInX)) != 0 ? "on" : "off",
                  (dcb.flags & kDcbOutxCtsFlow) != 0 ? "on" : "off", raw ? "raw" : "not raw");
    return std::string(text) +
           (DeviceHears(dcb) ? ": the device hears it" : ": the device will not hear this line");
}

class Terminal {
  public:
    bool Open(std::string& path, std::string& error) {
        if (!pair_.Open(O_NONBLOCK, error)) {
            return false;
        }
        path = pair_.Path();
        SetUnsuitableLine(pair_.Slave());
        return true;
    }

    int Master() const { return pair_.Master(); }
    bool IsOpen() const { return pair_.IsOpen(); }

    // The line as the program left it (the master reads the slave's settings).
    bool Line(termios& line) const { return tcgetattr(pair_.Master(), &line) == 0; }

    // Pulls the pair away: the program's side is hung up, as a port is when its device goes.
    void Close() { pair_.Close(); }

  private:
    // Held open by this tool: the pair lives until the device vanishes or the tool ends,
    // however often the program opens and closes its side.
    PseudoTerminal pair_;
};

class Server {
  public:
    Server(Terminal& terminal, int signals) : terminal_(terminal), signals_(signals) {}

    void Run() {
        for (;;) {
            pollfd fds[2] = {{signals_, POLLIN, 0}, {terminal_.Master(), 0, 0}};
            nfds_t count = 1;
            if (terminal_.IsOpen()) {
                fds[1].events = static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
                count = 2;
            }
            const int ready = poll(fds, count, WaitMs());
            if (ready < 0 && errno != EINTR) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                return;
            }
            if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                Hear();
            }
            Deliver();
        }
    }

  private:
    Device& TheDevice() { return gBus->devices.front(); }

    // Until the next answer is due: the poll's time-out. Forever (-1) while nothing is on its
    // way: then only the program's bytes, room for pending answers or a signal wake the tool.
    int WaitMs() {
        if (!terminal_.IsOpen() || !out_.empty()) {
            return -1;
        }
        std::lock_guard lock(gMutex);
        const Bus& bus = *gBus;
        if (TheDevice().rx.empty()) {
            return -1;
        }
        if (bus.scenario.timeScale <= 0) {
            return 0;
        }
        const Micros due = TheDevice().rx.front().deliver;
        const double realUs = static_cast<double>(due) * bus.scenario.timeScale;
        const auto at = bus.epoch + std::chrono::ceil<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double, std::micro>(realUs));
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now())
                .count();
        return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }

    // The program's bytes reach the device, which hears them if the line is right.
    void Hear() {
        std::uint8_t bytes[4096];
        const ssize_t got = read(terminal_.Master(), bytes, sizeof bytes);
        if (got <= 0) {
            return;
        }
        std::lock_guard lock(gMutex);
        Bus& bus = *gBus;
        Device& d = TheDevice();
        termios line{};
        if (terminal_.Line(line)) {
            const D2xxDcb dcb = LineOf(line);
            const std::string text = LineText(line, dcb);
            if (text != lastLine_) {
                Trace(bus, "# " + text);
                lastLine_ = text;
            }
            d.dcb = dcb;
        }
        const auto n = static_cast<std::size_t>(got);
        if (Tracing(bus)) {
            Trace(bus, "host -> device [" + HexBytes(bytes, n) + "]");
        }
        if (DeviceHears(d.dcb)) {
            HostSends(bus, d, bytes, n);
            CompleteFlashFile(bus, d);
        }
        if (!d.present) {
            Trace(bus, "# the device vanished: the terminal is closed");
            terminal_.Close();
            out_.clear();
        }
    }

    // Writes every answer that is due by now (at time scale 0: every answer, the clock jumping
    // to each), as far as the terminal takes them.
    void Deliver() {
        if (!terminal_.IsOpen()) {
            return;
        }
        {
            std::lock_guard lock(gMutex);
            Bus& bus = *gBus;
            Device& d = TheDevice();
            const std::size_t before = out_.size();
            while (!d.rx.empty()) {
                const Micros due = d.rx.front().deliver;
                if (bus.scenario.timeScale <= 0) {
                    bus.virtualNow = std::max(bus.virtualNow, due);
                } else if (due > Now(bus)) {
                    break;
                }
                out_.push_back(d.rx.front().value);
                d.rx.pop_front();
            }
            if (out_.size() > before && Tracing(bus)) {
                Trace(bus, "device -> host [" +
                               HexBytes(out_.data() + before, out_.size() - before) + "]");
            }
        }
        while (!out_.empty()) {
            const ssize_t put = write(terminal_.Master(), out_.data(), out_.size());
            if (put <= 0) {
                return;  // full, or the program is not reading: poll says when it takes more
            }
            out_.erase(out_.begin(), out_.begin() + put);
        }
    }

    Terminal& terminal_;
    int signals_;
    std::vector<std::uint8_t> out_;  // answers due but not yet taken by the terminal
    std::string lastLine_;
};

std::string ScenarioText(int argc, char** argv) {
    if (argc > 1) {
        std::string text;
        for (int i = 1; i < argc; ++i) {
            text += (i > 1 ? ";" : "");
            text += argv[i];
        }
        return text;
    }
    const char* variable = std::getenv("TOLVEX_SIM");
    return variable != nullptr ? variable : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: tvu-sim-serial [KEY=VALUE | SCENARIO-FILE]...\n"
            "Serves the emulated Tolvex device on a pseudo-terminal: prints its path, then\n"
            "serves until SIGTERM, SIGINT or SIGHUP. The keys are TOLVEX_SIM's (sim/README.md);\n"
            "arguments replace the variable.\n");
        return 0;
    }
    Scenario scenario;
    std::string error;
    if (!ParseScenario(ScenarioText(argc, argv), scenario, error)) {
        std::fprintf(stderr, "tvu-sim-serial: %s\n", error.c_str());
        return 2;
    }
    if (scenario.devices == 0) {
        std::fprintf(stderr, "tvu-sim-serial: devices=0 leaves nothing to serve\n");
        return 2;
    }

    // The stop signals arrive as readable data, so the one poll waits for them too.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    // A program that goes away while answers are written must not end the tool.
    signal(SIGPIPE, SIG_IGN);

    Terminal terminal;
    std::string path;
    if (signals < 0 || !terminal.Open(path, error)) {
        std::fprintf(stderr, "tvu-sim-serial: %s\n",
                     signals < 0 ? "signalfd failed" : error.c_str());
        return 1;
    }
    InstallSimulator(scenario, Recording::Off);
    {
        std::lock_guard lock(gMutex);
        // The program opens the terminal, not the device: the device counts as opened now.
        StartFlashFile(*gBus, gBus->devices.front());
        Trace(*gBus, "# serving the device on " + path);
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    Server(terminal, signals).Run();
    {
        std::lock_guard lock(gMutex);
        CompleteFlashFile(*gBus, gBus->devices.front());
        Trace(*gBus, "# ended by a signal");
    }
    close(signals);
    return 0;
}
