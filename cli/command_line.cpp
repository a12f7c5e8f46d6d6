#include "cli/command_line.h"

#include <cstdio>
#include <utility>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "cli/flash_front_end.h"
#include "cli/many_devices.h"
#include "cli/printable.h"
#include "cli/run_events.h"
#include "cli/station.h"
#include "cli/unit_log.h"
#include "cli/workers.h"
#include "link/d2xx_library.h"
#include "update/progress.h"
#include "updatefile/hex_text.h"
#include "updatefile/update_file.h"

namespace tolvex::cli {

int RunInfo(const std::string& path, bool verbose, std::ostream& out, std::ostream& err) {
    const std::string notReadable(UpdateMessage(UpdateResult::FileNotReadable));
    FileCheck file;
    FileRejection why = FileRejection::None;
    if (!CheckUpdateFile(path, file, &why)) {
        if (verbose) {
            err << kProgramPrefix << FileRejectionText(why) << '\n';
        }
        err << notReadable << '\n';
        return kExitFileNotReadable;
    }

    const bool standard = MatchHardware(file.header, "m:9.") == HardwareMatch::Matches;
    const bool pro = MatchHardware(file.header, "M:9.") == HardwareMatch::Matches;
    char sumText[8];
    std::snprintf(sumText, sizeof sumText, "0x%04X",
                  static_cast<unsigned>(file.payloadSum & 0xFFFFu));

    out << "File: " << path << '\n';
    out << "Model code: " << Printable(file.ModelCode());
    if (standard) {
        out << " (standard hardware, identifier \"m:9.\")\n";
    } else if (pro) {
        out << " (pro hardware, identifier \"M:9.\")\n";
    } else {
        out << " (no hardware takes it)\n";
    }
    out << "Payload size: " << file.PayloadSize() << " bytes\n";
    out << "Payload sum: " << sumText << '\n';
    out << "SHA-256: " << HexText(file.sha256) << '\n';
    out << "Estimate: " << InitialEstimateText(file.size) << '\n';
    out.flush();

    // The magic is right but the model code belongs to no hardware: every update with this
    // file ends in "File not readable!" once the hardware has answered.
    if (!standard && !pro) {
        if (verbose) {
            err << kProgramPrefix << "model code \"" << Printable(file.ModelCode())
                << "\" is neither 999999 (standard) nor 999PRO (pro)\n";
        }
        err << notReadable << '\n';
        return kExitFileNotReadable;
    }
    return kExitOk;
}

int RunList(const CliOptions& options, const CliSystem& system) {
    std::ostream& out = *system.out;
    std::vector<DeviceInfo> devices;
    if (EarlyEnd end; !ListDevicesForRun(options, system, devices, end)) {
        return EndEarly(out, *system.err, options.json, end);
    }
    if (options.json) {
        for (const DeviceInfo& device : devices) {
            out << FormatDeviceJson(device) << '\n';
        }
    } else {
        for (const std::string& line : DeviceListLines(devices)) {
            out << line << '\n';
        }
    }
    out.flush();
    return kExitOk;
}

int RunCli(const std::vector<std::string>& args, const CliSystem& system) {
    std::ostream& out = *system.out;
    std::ostream& err = *system.err;
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.ok) {
        EarlyEnd usage;
        usage.code = kExitUsage;
        usage.outcome = kUsageErrorOutcome;
        usage.stage.reset();
        usage.message = parsed.error;
        usage.text = std::string(kProgramPrefix) + parsed.error + '\n' + UsageText() +
                     "Try 'tolvex-flash --help' for more information.\n";
        return EndEarly(out, err, JsonAsked(args), usage);
    }
    const CliOptions& options = parsed.options;
    switch (options.mode) {
        case CliMode::Help:
            out << HelpText();
            return kExitOk;
        case CliMode::Version:
            out << VersionText();
            return kExitOk;
        case CliMode::Info:
            return RunInfo(options.file, options.verbose, out, err);
        case CliMode::List:
            return RunList(options, system);
        case CliMode::Station:
        case CliMode::Update:
            break;
    }
    // A log that cannot take records ends the run before any device is reached. A worker's
    // parent has checked it already: a record the worker then cannot write is its device's
    // to report, and no reason to leave the device alone.
    if (options.log && !options.checkedFile) {
        if (const std::string problem = UnitLogProblem(*options.log, options.file);
            !problem.empty()) {
            EarlyEnd refused;
            refused.code = kExitUsage;
            refused.outcome = kUsageErrorOutcome;
            refused.stage.reset();
            refused.message = problem + ". Nothing was opened.";
            refused.text = std::string(kProgramPrefix) + refused.message + '\n';
            return EndEarly(out, err, options.json, refused);
        }
    }
    if (options.mode == CliMode::Station) {
        return RunStation(options, system);
    }
    if (options.ManyDevices()) {
        return RunManyDevices(options, system);
    }
    return RunSingleUpdate(options, system);
}

int RunSingleUpdate(const CliOptions& options, const CliSystem& system) {
    std::ostream& out = *system.out;
    std::ostream& err = *system.err;
    FrontEndConfig config;
    config.terminal = system.stdoutIsTerminal && !options.json;
    config.json = options.json;
    config.width = system.terminalWidth;
    config.verbose = options.verbose;
    config.stopRequested = system.interruptRequested;
    config.stopCause = system.interruptCause;
    config.stageChanged = system.stageChanged;
    config.clock = system.clock;
    config.hints = system.hints;
    if (options.worker) {
        config.progressEvery = kWorkerGather;
    }
    UpdateOptions update;
    if (options.port) {
        update.device = *options.port;
    } else if (!options.devices.empty()) {
        update.device = options.devices.front();
    }
    config.device = update.device;
    if (options.log) {
        config.recordUnit = [&options](UnitRecord record) {
            record.file = options.file;
            return AppendUnitRecord(*options.log, std::move(record));
        };
    }
    // The computer stays awake from the connect until the update returns (-v says how); a
    // worker's parent holds it for all its workers, and reads their progress only so often.
    desktop::AwakeDuringUpdate awake(options.worker ? desktop::KeepAwake{} : system.keepAwake);
    config.stageChanged = awake.WatchStages(config.stageChanged);
    FlashFrontEnd frontEnd(out, err, config);
    awake.ReportTo([&frontEnd](std::string_view text) { frontEnd.Diagnostic(text); });
    update.access = MakeDeviceAccess(system.access,
                                     [&frontEnd](AccessResult result, const AccessReport& report) {
                                         frontEnd.OnDeviceAccess(result, report);
                                     });
    if (!options.port && !system.access.bind) {
        frontEnd.Diagnostic("loading " + std::string(D2xxLibraryName()) +
                            " through the system loader");
    }
    // The update looks at the stop flag before the erase, at each keep-alive of the erase
    // and between blocks; a request while verifying lets the update complete. After the
    // first request a Ctrl-C ends the process at once, and the system closes the device.
    if (system.installInterruptHandler) {
        system.installInterruptHandler();
    }
    update.checkedFile = options.checkedFile;
    update.latencyTimer =
        options.stockLatency ? LatencyTimerUse::LeaveAlone : LatencyTimerUse::Lower;
    const UpdateResult result = UpdateHardware(options.file, frontEnd, update);
    awake.Release();
    return frontEnd.Finish(result);
}

}  // namespace tolvex::cli
