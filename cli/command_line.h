// tolvex-flash's command line: argument parsing, --info, and the run of one update. Kept out
// of main() so that it can be exercised in-process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "link/device_access.h"
#include "update/update_hardware.h"

namespace tolvex::cli {

enum class CliMode { Update, List, Info, Help, Version };

struct CliOptions {
    CliMode mode = CliMode::Update;
    std::string file;
    bool verbose = false;
    bool stockLatency = false;  // --stock-latency: leave the FTDI latency timer alone
    std::string port;           // --port PATH: this serial port, through the kernel's driver
    bool json = false;          // --json: one JSON object per line instead of text
    bool all = false;           // --all: every listed device, each in a worker of its own
    // --device ID, in the order given: "#N", a location id ("0x2111") or a serial number.
    std::vector<DeviceSelector> devices;
    // --checked-file CHECK: what the parent of several devices' updates found when it checked
    // FILE (FileCheckText); this worker then only opens the file to send it.
    std::optional<FileCheck> checkedFile;

    // Several devices at once: --all, or more than one --device.
    bool ManyDevices() const { return all || devices.size() > 1; }
};

struct ParsedArguments {
    bool ok = false;
    CliOptions options;
    std::string error;  // what was wrong, when !ok
};

// `args` are the arguments after the program's name. --help and --version win over anything
// else; "--" ends the options. --port exists only where the system has the serial layer.
// --list takes no FILE; --device, --all and --port exclude each other's combinations that
// cannot be meant (--all with --device, --port with either).
ParsedArguments ParseArguments(const std::vector<std::string>& args);

std::string UsageText();
std::string HelpText();
std::string VersionText();

// Checks `path` as the update does (trailer, header), without touching hardware, and prints
// its model code, payload size, 16-bit payload sum and initial estimate. Returns the exit
// code: 0, or 12 with "File not readable!" on `err`.
int RunInfo(const std::string& path, bool verbose, std::ostream& out, std::ostream& err);

// Lists every FTDI device the access layer reaches, one line each ("#0  0x2111  TVX02111
// Tolvex USB"), or one JSON object per device. Returns 0, the driver's codes (10, 11) as an
// update has them, or 13 when no device is listed.
struct CliSystem;
int RunList(const CliOptions& options, const CliSystem& system);

// What a run takes from the system; main() fills it from the console, tests fake it.
struct CliSystem {
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    bool stdoutIsTerminal = false;
    std::size_t terminalWidth = 0;
    std::function<void()> installInterruptHandler;
    std::function<bool()> interruptRequested;
    std::function<StopCause()> interruptCause;      // empty: a Ctrl-C
    std::function<void(UpdateStage)> stageChanged;  // told each stage as it begins
    PlatformHints hints;
    MillisecondClock clock;  // for the run's own timing; empty: MonotonicMilliseconds
    // How the devices are reached (the driver's binder, the serial ports' places), for
    // listing them and for the update; empty: the platform's driver through the system loader.
    AccessOptions access;
    // This program's own executable, which several devices' updates run once per device.
    std::string programPath;
    // Terminal output may move the cursor up to redraw several lines (one per device).
    std::function<bool()> prepareCursorControl;
    // From now on the stop notice speaks for several devices' updates.
    std::function<void()> interruptNoticeForDevices;
};

// The whole program after the arguments are split: returns its exit code.
int RunCli(const std::vector<std::string>& args, const CliSystem& system);

}  // namespace tolvex::cli
