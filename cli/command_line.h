// tolvex-flash's command line: --info, --list and the run of one update, after the arguments
// are parsed (cli/options.h). Kept out of main() so that it can be exercised in-process.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "desktop/keep_awake.h"
#include "link/device_access.h"
#include "update/update_hardware.h"

namespace tolvex::cli {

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
    // From now on the stop requests are a station's (console.h); how many came so far.
    std::function<void()> interruptPlanForStation;
    std::function<int()> interruptRequests;
    // Keeps the computer awake while one device's update runs; empty: nothing is asked.
    desktop::KeepAwake keepAwake;
};

// The whole program after the arguments are split: returns its exit code.
int RunCli(const std::vector<std::string>& args, const CliSystem& system);

// One device's update, start to end: the front end, the access, UpdateHardware, the outcome.
// The one place a single update runs (each worker of several devices runs it too). Returns
// the exit code.
int RunSingleUpdate(const CliOptions& options, const CliSystem& system);

}  // namespace tolvex::cli
