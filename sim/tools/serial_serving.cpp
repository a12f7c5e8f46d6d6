// The serving loop of tvu-sim-serial: one poll over the stop signals, the control lines, the
// wire's news and the program's bytes; answers written when the model says they reach the host.
#include "sim/tools/serial_serving.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>

#include "os/retry_on_interrupt.h"
#include "sim/bus.h"

namespace tolvex::sim::serving {

namespace {

using namespace tolvex::sim::detail;

const char* ParityName(std::uint8_t parity) {
    switch (parity) {
        case kDcbNoParity:
            return "no parity";
        case 1:
            return "odd parity";
        case 2:
            return "even parity";
        case 3:
            return "mark parity";
        case 4:
            return "space parity";
        default:
            return "unknown parity";
    }
}

const char* StopBitsName(std::uint8_t stopBits) {
    switch (stopBits) {
        case kDcbOneStopBit:
            return "1 stop bit";
        case 1:
            return "1.5 stop bits";
        case 2:
            return "2 stop bits";
        default:
            return "unknown stop bits";
    }
}

class Server {
  public:
    Server(Wire& wire, int signals, int control)
        : wire_(wire), signals_(signals), control_(control) {}

    void Run() {
        {
            std::lock_guard lock(gMutex);
            Begin(*gBus);
        }
        for (;;) {
            enum { kSignals, kControl, kWatch, kBytes, kCount };
            pollfd fds[kCount] = {{signals_, POLLIN, 0},
                                  {control_, POLLIN, 0},
                                  {wire_.Watch(), POLLIN, 0},
                                  {wire_.Bytes(), 0, 0}};
            if (fds[kBytes].fd >= 0) {
                fds[kBytes].events = static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
            }
            // Negative descriptors are left out by poll itself.
            // An interrupted wait is taken up again with the time then left.
            const int ready = RetryOnInterrupt([&] { return poll(fds, kCount, WaitMs()); });
            if (ready < 0) {
                return;
            }
            if ((fds[kSignals].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[kControl].revents & POLLIN) != 0) {
                TakeControlLines();
            }
            if ((fds[kWatch].revents & POLLIN) != 0) {
                std::lock_guard lock(gMutex);
                TakeWireNews(*gBus);
            }
            if ((fds[kBytes].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                Hear();
            }
            Deliver();
        }
    }

  private:
    Device& TheDevice() { return gBus->devices.front(); }

    // A device starts serving: its flash file begins, and its trace says where and on what line.
    void Begin(Bus& bus) {
        // The program opens a port, not the device: the device counts as opened now.
        StartFlashFile(bus, bus.devices.front());
        Trace(bus, "# serving the device " + wire_.Describe());
        lastLine_.clear();
        TakeWireNews(bus);
    }

    // What the program did since last time: traced, and applied to the device.
    void TakeWireNews(Bus& bus) {
        std::vector<WireNews> news;
        wire_.Update(news);
        news.push_back(WireNews{{}, wire_.Line()});
        Device& d = TheDevice();
        for (const WireNews& one : news) {
            if (!one.line) {
                Trace(bus, "# " + one.note);
                continue;
            }
            d.dcb = *one.line;
            const std::string line = "line: " + LineText(d.dcb) + HearingText(d.dcb);
            if (line != lastLine_) {
                Trace(bus, "# " + line);
                lastLine_ = line;
            }
        }
        const std::optional<std::uint32_t> latency = wire_.LatencyMs();
        if (latency && *latency >= 1 && *latency != d.latencyMs) {
            SetLatencyTimer(bus, d, *latency);
        }
    }

    // Each control line installs a fresh device with that scenario, plugged in anew if the
    // last one vanished.
    void TakeControlLines() {
        char chunk[1024];
        const ssize_t got = read(control_, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        controlText_.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = controlText_.find('\n')) != std::string::npos;) {
            const std::string text = controlText_.substr(0, end);
            controlText_.erase(0, end + 1);
            Install(text);
        }
    }

    void Install(const std::string& text) {
        ++boards_;
        Scenario scenario;
        std::string error;
        if (ParseScenario(text, scenario, error) && scenario.devices == 0) {
            error = "devices=0 leaves nothing to serve";
        }
        scenario.pluggedPath.clear();  // the wire serves its one device, plugged or not
        if (error.empty() && wire_.Bytes() < 0) {
            wire_.Plug(error);
        }
        if (!error.empty()) {
            std::printf("board %u refused: %s\n", boards_, error.c_str());
            std::fflush(stdout);
            return;
        }
        {
            std::lock_guard lock(gMutex);
            CompleteFlashFile(*gBus, TheDevice());
            Trace(*gBus, "# replaced by board " + std::to_string(boards_));
        }
        InstallSimulator(scenario, Recording::Off);
        out_.clear();
        {
            std::lock_guard lock(gMutex);
            Begin(*gBus);
        }
        std::printf("board %u\n", boards_);
        std::fflush(stdout);
    }

    // Until the next answer is due: the poll's time-out. Forever (-1) while nothing is on its
    // way: then only the program's bytes, room for pending answers, the wire's news, a control
    // line or a signal wake the tool.
    int WaitMs() {
        if (wire_.Bytes() < 0 || !out_.empty()) {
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
        const ssize_t got =
            RetryOnInterrupt([&] { return read(wire_.Bytes(), bytes, sizeof bytes); });
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        std::lock_guard lock(gMutex);
        if (got <= 0) {
            // The other end closed the wire (QEMU ended): nothing more comes this way.
            Trace(*gBus, "# the wire was closed from the other end");
            wire_.Unplug();
            out_.clear();
            return;
        }
        Bus& bus = *gBus;
        Device& d = TheDevice();
        // Whatever the program set before these bytes went out applies to them.
        TakeWireNews(bus);
        const auto n = static_cast<std::size_t>(got);
        if (Tracing(bus)) {
            Trace(bus, "host -> device [" + HexBytes(bytes, n) + "]");
        }
        if (DeviceHears(d.dcb)) {
            HostSends(bus, d, bytes, n);
            CompleteFlashFile(bus, d);
        }
        if (!d.present) {
            Trace(bus, "# the device vanished: it is unplugged");
            wire_.Unplug();
            out_.clear();
        }
    }

    // Writes every answer that is due by now (at time scale 0: every answer, the clock jumping
    // to each), as far as the wire takes them.
    void Deliver() {
        if (wire_.Bytes() < 0) {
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
            const ssize_t put = write(wire_.Bytes(), out_.data(), out_.size());
            if (put <= 0) {
                return;  // full, or the program is not reading: poll says when it takes more
            }
            out_.erase(out_.begin(), out_.begin() + put);
        }
    }

    Wire& wire_;
    int signals_;
    int control_;
    std::vector<std::uint8_t> out_;  // answers due but not yet taken by the wire
    std::string lastLine_;
    std::string controlText_;  // a control line not yet complete
    unsigned boards_ = 0;
};

}  // namespace

bool DeviceHears(const D2xxDcb& dcb) {
    return LineOk(dcb) && (dcb.flags & (kDcbOutxCtsFlow | kDcbOutxDsrFlow)) == 0;
}

std::string LineText(const D2xxDcb& dcb) {
    char text[160];
    std::snprintf(text, sizeof text, "%u baud, %u data bits, %s, %s, XON/XOFF %s, RTS/CTS %s%s",
                  dcb.baudRate, dcb.byteSize, ParityName(dcb.parity), StopBitsName(dcb.stopBits),
                  (dcb.flags & (kDcbOutX | kDcbInX)) != 0 ? "on" : "off",
                  (dcb.flags & kDcbOutxCtsFlow) != 0 ? "on" : "off",
                  (dcb.flags & kDcbOutxDsrFlow) != 0 ? ", DTR/DSR on" : "");
    return text;
}

std::string HearingText(const D2xxDcb& dcb) {
    return DeviceHears(dcb) ? ": the device hears it" : ": the device will not hear this line";
}

void Serve(Wire& wire, int signals, int control) {
    Server(wire, signals, control).Run();
}

}  // namespace tolvex::sim::serving
