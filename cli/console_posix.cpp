#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "cli/console.h"
#include "cli/interrupt_notice.h"
#include "cli/stop_forwarding_posix.h"
#include "update/stop_signals_posix.h"

namespace tolvex::cli {

namespace {

// Written by the signal handler, read by the update's thread; lock-free, so both may.
std::atomic<int> stopSignal{0};  // the first stop signal's number; 0 while none came
std::atomic<int> requests{0};    // stop signals so far
std::atomic<int> stage{static_cast<int>(UpdateStage::BindDriver)};
std::atomic<bool> forDevices{false};  // the notice speaks for several devices' updates
// Which stop request reaches the workers: the first (several devices), the second (a
// station, whose first one only stops taking boards).
std::atomic<int> forwardedRequest{1};
std::atomic<int> forwardSignal{0};  // that request's signal, once it came
std::atomic<pid_t> workerGroup{0};  // where it is forwarded; 0: nowhere
std::atomic<bool> forwarded{false};
static_assert(std::atomic<int>::is_always_lock_free, "set and read in a signal handler");
static_assert(std::atomic<pid_t>::is_always_lock_free, "set and read in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "set and read in a signal handler");

// The workers hear the stop once, whether it came before or after their group existed.
void Forward() {
    const pid_t group = workerGroup.load();
    const int signal = forwardSignal.load();
    if (group != 0 && signal != 0 && !forwarded.exchange(true)) {
        kill(-group, signal);
    }
}

void WriteAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = write(STDERR_FILENO, text.data(), text.size());
        if (done <= 0) {
            return;  // a closed or full stderr loses the notice, nothing more
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
}

// Only async-signal-safe work: atomics, sigaction, write, and picking a fixed text.
extern "C" void OnStopSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    const int request = requests.fetch_add(1) + 1;
    // Before the request that reaches the updates, nothing is said here: a station says
    // itself how many boards it lets finish.
    if (request == forwardedRequest.load()) {
        LetNextInterruptEnd();
        // Said at once: the update reaches a point where it can stop only at the erase's
        // next keep-alive or after the current block.
        forwardSignal.store(signal);
        Forward();
        WriteAll("\n");
        WriteAll(forDevices.load() ? InterruptNoticeForDevices()
                                   : InterruptNotice(static_cast<UpdateStage>(stage.load())));
        WriteAll("\n");
    }
    errno = savedErrno;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void InstallInterruptHandler() {
    // A reader that went away (tolvex-flash ... | head -1) must not end the update half-way;
    // the write fails instead and the output is lost, which is all a closed pipe asks for.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    CatchStopSignals(OnStopSignal);
}

bool InterruptRequested() {
    return stopSignal.load() != 0;
}

int InterruptRequests() {
    return requests.load();
}

StopCause InterruptCause() {
    switch (stopSignal.load()) {
        case SIGHUP:
            return StopCause::HangUp;
        case SIGTERM:
            return StopCause::Terminate;
        default:
            return StopCause::Interrupt;
    }
}

void SetInterruptStage(UpdateStage newStage) {
    stage.store(static_cast<int>(newStage));
}

void SetInterruptNoticeForDevices() {
    forDevices.store(true);
}

void SetInterruptPlanForStation() {
    forwardedRequest.store(2);
    forDevices.store(true);
}

void ForwardStopsToGroup(pid_t group) {
    workerGroup.store(group);
    Forward();
}

bool PrepareCursorControl() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::string_view(term) != "dumb";
}

std::string ProgramPath(const char* argv0) {
    // Linux names the running executable itself, wherever it was started from.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        return std::string(path, static_cast<std::size_t>(length));
    }
    return argv0 != nullptr ? argv0 : "tolvex-flash";
}

void UpdateEnded() {}

PlatformHints GetPlatformHints() {
    PlatformHints hints;
#if defined(__APPLE__)
    hints.driverNotFound =
        "install FTDI's D2XX driver (libftd2xx.dylib) where the loader finds it, or set "
        "DYLD_LIBRARY_PATH to its folder";
    hints.noDevice = "check the cable; System Information > USB should list the FTDI chip";
    hints.deviceNotOpened =
        "Apple's own FTDI driver may hold the device: unload it "
        "(sudo kextunload -b com.apple.driver.AppleUSBFTDI) and try again";
#else
    hints.driverNotFound =
        "no FTDI serial port (/dev/ttyUSB*) was found either. Plug the device in: the\n"
        "  kernel's ftdi_sio driver makes it a serial port, which is used without FTDI's\n"
        "  driver. Or install FTDI's D2XX driver (libftd2xx.so, e.g. in /usr/local/lib, then\n"
        "  run 'sudo ldconfig'), or set LD_LIBRARY_PATH to the folder that holds it";
    hints.noDevice =
        "no FTDI device was listed: check the cable and that 'lsusb' shows the FTDI chip\n"
        "  (vendor id 0403). If it does, your user may lack permission on the USB device:\n"
        "  try once as root, then add the udev rule described for a device that does not open";
    hints.deviceNotOpened =
        "the FTDI device is there but did not open. On Linux this is usually one of:\n"
        "  (1) permissions: your user may not write the USB device node. The tolvex-update\n"
        "      package brings a udev rule that gives the user at the seat every FTDI device;\n"
        "      without it, add /etc/udev/rules.d/70-ftdi.rules with the line\n"
        "      SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0403\", "
        "TAG+=\"uaccess\"\n"
        "      then 'sudo udevadm control --reload-rules' and replug the device;\n"
        "  (2) the kernel's ftdi_sio driver holds the device (it appears as /dev/ttyUSB*):\n"
        "      unload it with 'sudo rmmod ftdi_sio', or unbind only this device through\n"
        "      /sys/bus/usb/drivers/ftdi_sio/unbind, and try again; or use the port it\n"
        "      made instead: tolvex-flash --port /dev/ttyUSB0 FILE";
    hints.portNoPermission =
        "your user may not open {port}, which belongs to the group {group}. Join the group\n"
        "  with 'sudo usermod -aG {group} $USER', then log out and in again (or run 'newgrp\n"
        "  {group}' in this terminal), and try again";
    hints.portBusy =
        "another program has {port} open: a terminal program, a second update, or\n"
        "  ModemManager probing the port. Close it and try again; 'fuser -v {port}' names it";
    hints.portGone =
        "{port} went away during the update: the device was unplugged, lost power or was\n"
        "  reset. The port is closed; plug the device in again and run the update again";
#endif
    return hints;
}

}  // namespace tolvex::cli
