// tvu-sim-serial: the emulated Tolvex device for the serial access layer (Linux), where the
// program under test opens a serial port and not the driver library. The bytes the program
// writes go to the emulated bootloader (sim/device.cpp), which hears them only while the line
// the program set is the bootloader's; its answers go back at their model times.
//
//   tvu-sim-serial [KEY=VALUE | SCENARIO-FILE]...
//       on a pseudo-terminal; the first line on standard output is its path
//   tvu-sim-serial --qemu-socket PATH --qemu-log FIFO [--control FIFO] [KEY=VALUE | FILE]...
//       behind the FTDI chip QEMU emulates for a Linux guest (qemu_chip_wire.h); the first line
//       on standard output is the socket's path, once connected. Each line written to the
//       control FIFO is a scenario that puts a fresh device behind the chip ("board N" on
//       standard output once it serves).
//
// The scenario keys are TOLVEX_SIM's; arguments, when given, replace the variable. It serves
// until SIGTERM, SIGINT or SIGHUP, and exits 0. Exit status 2: the arguments or the scenario
// cannot be read; 1: no terminal, or no QEMU to connect to.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/bus.h"
#include "sim/tools/qemu_chip_wire.h"
#include "sim/tools/terminal_wire.h"

namespace {

using namespace tolvex::sim;
using namespace tolvex::sim::serving;

constexpr const char* kUsage =
    "usage: tvu-sim-serial [KEY=VALUE | SCENARIO-FILE]...\n"
    "       tvu-sim-serial --qemu-socket PATH --qemu-log FIFO [--control FIFO]\n"
    "                      [KEY=VALUE | SCENARIO-FILE]...\n"
    "Serves the emulated Tolvex device on a pseudo-terminal (prints its path), or behind the\n"
    "FTDI chip QEMU emulates (-device usb-serial with a socket chardev at PATH, QEMU's log of\n"
    "'usb_serial_*' events in FIFO), until SIGTERM, SIGINT or SIGHUP. Each line written to the\n"
    "control FIFO puts a device with that scenario behind the chip. The keys are TOLVEX_SIM's\n"
    "(sim/README.md); arguments replace the variable.\n";

struct Options {
    std::string qemuSocket;
    std::string qemuLog;
    std::string control;
    std::string scenario;
    bool keysGiven = false;
};

// False with `error` when an option lacks its value or QEMU's two paths do not come together.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string* value = arg == "--qemu-socket" ? &options.qemuSocket
                             : arg == "--qemu-log"  ? &options.qemuLog
                             : arg == "--control"   ? &options.control
                                                    : nullptr;
        if (value != nullptr) {
            if (i + 1 == argc) {
                error = std::string(arg) + " needs a path";
                return false;
            }
            *value = argv[++i];
            continue;
        }
        options.scenario += (options.keysGiven ? ";" : "");
        options.scenario += arg;
        options.keysGiven = true;
    }
    if (options.qemuSocket.empty() != options.qemuLog.empty() ||
        (!options.control.empty() && options.qemuSocket.empty())) {
        error = "--qemu-socket and --qemu-log go together, and --control needs them";
        return false;
    }
    if (!options.keysGiven) {
        const char* variable = std::getenv("TOLVEX_SIM");
        options.scenario = variable != nullptr ? variable : "";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", kUsage);
        return 0;
    }
    Options options;
    Scenario scenario;
    std::string error;
    if (!ParseOptions(argc, argv, options, error) ||
        !ParseScenario(options.scenario, scenario, error)) {
        std::fprintf(stderr, "tvu-sim-serial: %s\n", error.c_str());
        return 2;
    }
    if (scenario.devices == 0) {
        std::fprintf(stderr, "tvu-sim-serial: devices=0 leaves nothing to serve\n");
        return 2;
    }
    scenario.pluggedPath.clear();  // the wire serves its one device, plugged or not

    // The stop signals arrive as readable data, so the one poll waits for them too.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    // A program (or QEMU) that goes away while answers are written must not end the tool.
    signal(SIGPIPE, SIG_IGN);
    if (signals < 0) {
        std::fprintf(stderr, "tvu-sim-serial: signalfd failed\n");
        return 1;
    }

    std::unique_ptr<Wire> wire;
    std::string served;  // the first line on standard output
    int control = -1;
    if (options.qemuSocket.empty()) {
        auto terminal = std::make_unique<TerminalWire>();
        if (!terminal->Open(error)) {
            std::fprintf(stderr, "tvu-sim-serial: %s\n", error.c_str());
            return 1;
        }
        served = terminal->Path();
        wire = std::move(terminal);
    } else {
        if (!options.control.empty()) {
            // Held open for writing too, so that a writer closing it is no end of file.
            control = open(options.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (control < 0) {
                std::fprintf(stderr, "tvu-sim-serial: opening %s: %s\n", options.control.c_str(),
                             std::strerror(errno));
                return 1;
            }
        }
        auto chip = std::make_unique<QemuChipWire>();
        if (!chip->Open(options.qemuSocket, options.qemuLog, error)) {
            std::fprintf(stderr, "tvu-sim-serial: %s\n", error.c_str());
            return 1;
        }
        served = options.qemuSocket;
        wire = std::move(chip);
    }
    InstallSimulator(scenario, Recording::Off);
    std::printf("%s\n", served.c_str());
    std::fflush(stdout);

    Serve(*wire, signals, control);
    {
        std::lock_guard lock(detail::gMutex);
        detail::CompleteFlashFile(*detail::gBus, detail::gBus->devices.front());
        detail::Trace(*detail::gBus, "# ended by a signal");
    }
    if (control >= 0) {
        close(control);
    }
    close(signals);
    return 0;
}
