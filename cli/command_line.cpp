#include "cli/command_line.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "cli/flash_front_end.h"
#include "cli/many_devices.h"
#include "cli/run_events.h"
#include "link/d2xx_library.h"
#include "link/serial_port.h"
#include "update/progress.h"
#include "updatefile/hex_text.h"
#include "updatefile/update_file.h"

#ifndef TOLVEX_VERSION
#define TOLVEX_VERSION "unknown"
#endif

namespace tolvex::cli {

namespace {

constexpr std::string_view kProgram = "tolvex-flash";

std::string Printable(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        shown += (byte >= 0x20 && byte < 0x7F) ? c : '?';
    }
    return shown;
}

// `text` wrapped into lines of at most kHelpWidth columns, the first one after `lead`, the
// others indented as deep as `lead` is long.
std::string Wrapped(const std::string& lead, std::string_view text) {
    constexpr std::size_t kHelpWidth = 79;
    std::string wrapped = lead;
    std::size_t column = lead.size();
    bool first = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (!first && column + 1 + word.size() > kHelpWidth) {
            wrapped += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
        } else if (!first) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        first = false;
    }
    return wrapped + "\n";
}

// "  12  File not readable! The file is missing ...", right-aligned codes.
std::string ExitCodeLine(int code, std::string_view text) {
    std::string number = std::to_string(code);
    return Wrapped(std::string(4 - std::min<std::size_t>(number.size(), 4), ' ') + number + "  ",
                   text);
}

// Every exit code: the update results' from their table, and the program's own.
std::string ExitCodeHelp() {
    std::string help;
    const auto result = [&help](UpdateResult which, std::string_view note = {}) {
        const UpdateResultInfo& info = *FindUpdateResult(which);
        std::string text(info.message);
        if (!info.help.empty()) {
            text += (text.empty() || text.back() == '!' ? " " : ". ") + std::string(info.help);
        }
        if (!note.empty()) {
            text += " " + std::string(note);
        }
        help += ExitCodeLine(info.exitCode, text);
    };
    result(UpdateResult::Ok, "(with several devices: on every one)");
    help += ExitCodeLine(kExitUsage, "usage error; two IDs of the same device");
    for (const UpdateResultInfo& info : kUpdateResults) {
        if (info.result != UpdateResult::Ok && info.result != UpdateResult::Stopped) {
            result(info.result);
        }
    }
    help += ExitCodeLine(kExitSomeDeviceFailed, std::string(kSomeDeviceFailedText) +
                                                    " (several devices; the table says which)");
    help += ExitCodeLine(kExitHangUp, "stopped by SIGHUP, or the console window was closed");
    help += ExitCodeLine(kExitInterrupted, "stopped by Ctrl-C (SIGINT) or Ctrl-Break");
    help += ExitCodeLine(kExitTerminated,
                         "stopped by SIGTERM, or Windows logging off or shutting down");
    return help;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    for (const std::string& arg : args) {
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.ok = true;
            parsed.options.mode = CliMode::Help;
            return parsed;
        }
    }
    for (const std::string& arg : args) {
        if (arg == "--") {
            break;
        }
        if (arg == "--version") {
            parsed.ok = true;
            parsed.options.mode = CliMode::Version;
            return parsed;
        }
    }

    bool optionsEnded = false;
    bool haveFile = false;
    // An option with a value: "--name VALUE" or "--name=VALUE". Sets `value` and moves `i`
    // past it; false when `arg` is another option.
    std::size_t i = 0;
    const auto valued = [&](std::string_view name, std::string& value, bool& missing) {
        const std::string& arg = args[i];
        if (arg == name) {
            if (i + 1 >= args.size()) {
                missing = true;
                return true;
            }
            value = args[++i];
            missing = value.empty();
            return true;
        }
        if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
            arg[name.size()] == '=') {
            value = arg.substr(name.size() + 1);
            missing = value.empty();
            return true;
        }
        return false;
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        bool missing = false;
        if (!optionsEnded && valued("--port", value, missing)) {
            if (!SerialPortLayerAvailable()) {
                parsed.error = "--port is only available on Linux; FTDI's driver finds the device";
                return parsed;
            }
            if (missing) {
                parsed.error = "--port needs the serial port's path, e.g. --port /dev/ttyUSB0";
                return parsed;
            }
            parsed.options.port = value;
        } else if (!optionsEnded && valued("--device", value, missing)) {
            DeviceSelector selector;
            std::string why;
            if (missing) {
                parsed.error =
                    "--device needs a device id: #N, a location id (0x2111) or a "
                    "serial number; 'tolvex-flash --list' shows them";
                return parsed;
            }
            if (!ParseDeviceSelector(value, selector, why)) {
                parsed.error = "--device: " + why;
                return parsed;
            }
            parsed.options.devices.push_back(selector);
        } else if (!optionsEnded && valued("--checked-file", value, missing)) {
            FileCheck check;
            if (missing || !ParseFileCheckText(value, check)) {
                parsed.error =
                    "--checked-file needs a check of FILE as the parent of several "
                    "devices' updates writes it";
                return parsed;
            }
            parsed.options.checkedFile = check;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-v" || arg == "--verbose")) {
            parsed.options.verbose = true;
        } else if (!optionsEnded && arg == "--info") {
            parsed.options.mode = CliMode::Info;
        } else if (!optionsEnded && arg == "--list") {
            parsed.options.mode = CliMode::List;
        } else if (!optionsEnded && arg == "--json") {
            parsed.options.json = true;
        } else if (!optionsEnded && arg == "--all") {
            parsed.options.all = true;
        } else if (!optionsEnded && arg == "--stock-latency") {
            parsed.options.stockLatency = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        } else if (haveFile) {
            parsed.error =
                "more than one FILE given ('" + parsed.options.file + "', '" + arg + "')";
            return parsed;
        } else {
            parsed.options.file = arg;
            haveFile = true;
        }
    }

    const CliOptions& options = parsed.options;
    const bool choosing = options.all || !options.devices.empty();
    if (options.mode == CliMode::List) {
        if (haveFile) {
            parsed.error = "--list takes no FILE";
        } else if (choosing || !options.port.empty()) {
            parsed.error = "--list lists every device; it takes no --device, --all or --port";
        } else {
            parsed.ok = true;
        }
        return parsed;
    }
    if (options.mode == CliMode::Info && (choosing || options.json)) {
        parsed.error = "--info reads only the file; it takes no --device, --all or --json";
        return parsed;
    }
    if (options.all && !options.devices.empty()) {
        parsed.error = "--all updates every device; give either --all or --device";
        return parsed;
    }
    if (options.checkedFile && (options.ManyDevices() || options.mode != CliMode::Update)) {
        parsed.error = "--checked-file is for one device's update";
        return parsed;
    }
    if (!options.port.empty() && choosing) {
        parsed.error = "--port names the one device; it takes no --device or --all";
        return parsed;
    }
    if (!haveFile) {
        parsed.error = "no FILE given";
        return parsed;
    }
    parsed.ok = true;
    return parsed;
}

std::string UsageText() {
    const std::string port = SerialPortLayerAvailable() ? " [--port PATH]" : "";
    return "Usage: tolvex-flash [-v] [--json] [--stock-latency] [--device ID]" + port +
           " FILE\n"
           "       tolvex-flash [-v] [--json] [--stock-latency] (--all | --device ID "
           "--device ID...) FILE\n"
           "       tolvex-flash [-v] [--json] --list\n"
           "       tolvex-flash [-v] --info FILE\n"
           "       tolvex-flash --help | --version\n";
}

std::string HelpText() {
    return UsageText() +
           "\n"
           "Writes the update file FILE (.tvu) into the Tolvex hardware on the first FTDI "
           "device,\n"
           "on the device chosen with --device, or on several devices at once.\n"
           "\n"
           "  --list         list every FTDI device: index, location id, serial number and\n"
           "                 description, one line each\n"
           "  --device ID    update this device: #N (its index in --list), its location id\n"
           "                 (0x2111) or its serial number. Given more than once, every device\n"
           "                 named is updated at the same time\n"
           "  --all          update every listed device at the same time\n"
           "  --json         one JSON object per line on standard output instead of text\n"
           "                 (stage changes, texts, progress, the result; with --list one per\n"
           "                 device)\n"
           "  --info FILE    check FILE as the update does (trailer, header) without touching\n"
           "                 the hardware, and print its model code, payload size, 16-bit\n"
           "                 payload sum and the initial time estimate\n"
           "  --stock-latency\n"
           "                 leave the FTDI chip's latency timer as it is; by default the\n"
           "                 update runs with it at 1 ms (else 2 ms), about twice as fast,\n"
           "                 and sets the old value back before closing the device\n" +
           (SerialPortLayerAvailable()
                ? "  --port PATH    update the hardware on this serial port (/dev/ttyUSB0) "
                  "through\n"
                  "                 the kernel's driver (ftdi_sio), without FTDI's D2XX driver\n"
                : "") +
           "  -v, --verbose  diagnostics on standard error: the driver loaded, why a file was\n"
           "                 refused, the latency timer, the port used, the hardware\n"
           "                 identifier, bytes, blocks, retries, late replies, time and\n"
           "                 throughput\n"
           "  --help         this text\n"
           "  --version      the program's version\n"
           "\n"
           "On a terminal one progress line is redrawn in place; otherwise every status and\n"
           "estimate text is printed as its own line.\n"
           "\n"
           "Several devices (--all, or --device more than once): the devices are listed once\n"
           "and every ID is resolved before anything is opened; an ID no device has, or two\n"
           "IDs of the same device, end the run there. Each device is then updated by a\n"
           "process of its own, all at the same time, and one device's failure never stops\n"
           "the others. On a terminal each device has its progress line; otherwise every line\n"
           "begins with its device ([0x2111] Erasing...). A table of every device's result,\n"
           "message and time ends the run.\n"
           "\n"
           "Ctrl-C, SIGTERM and SIGHUP (on Windows also Ctrl-Break and closing the console)\n"
           "all stop the update the same way: the device closed, the file released, and a\n"
           "notice of what happens at the current stage. Before the erase it stops with the\n"
           "hardware unchanged; during the erase at its next keep-alive, perhaps leaving the\n"
           "hardware partly erased; during the transfer after the block being sent, leaving it\n"
           "erased and partly written. A verify under way is completed and reported. After\n"
           "the first request a Ctrl-C ends the program at once. A closed or full standard\n"
           "output or error loses only the text: the update goes on and its exit code counts.\n"
           "With several devices every device's update stops that way, and the table follows.\n"
           "\n"
           "The FTDI D2XX driver is loaded by its platform name (" +
           std::string(D2xxLibraryName()) +
           ") through the\n"
           "operating system's loader: on Linux its search path, LD_LIBRARY_PATH included; on\n"
           "Windows the program's folder and the system folders.\n" +
           (SerialPortLayerAvailable()
                ? "Where it does not load, the first FTDI serial port of the kernel's driver is "
                  "used\n"
                  "(the FTDI /dev/ttyUSB* ports, ordered by their place on the USB bus).\n"
                : "") +
           "\n"
           "Exit codes:\n" +
           ExitCodeHelp();
}

std::string VersionText() {
    return std::string(kProgram) + " " + TOLVEX_VERSION + "\n";
}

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
    std::vector<DeviceInfo> devices;
    if (const int code = ListDevicesForRun(options, system, devices); code != kExitOk) {
        return code;
    }
    std::ostream& out = *system.out;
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
        err << kProgram << ": " << parsed.error << '\n'
            << UsageText() << "Try 'tolvex-flash --help' for more information.\n";
        return kExitUsage;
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
        case CliMode::Update:
            break;
    }
    if (options.ManyDevices()) {
        return RunManyDevices(options, system);
    }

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
    UpdateOptions update;
    if (!options.port.empty()) {
        update.device = DeviceSelector{DeviceSelector::Kind::Port, 0, options.port};
    } else if (!options.devices.empty()) {
        update.device = options.devices.front();
    }
    config.device = update.device;
    FlashFrontEnd frontEnd(out, err, config);
    update.access = MakeDeviceAccess(system.access,
                                     [&frontEnd](AccessResult result, const AccessReport& report) {
                                         frontEnd.OnDeviceAccess(result, report);
                                     });
    if (options.port.empty() && !system.access.bind) {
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
    return frontEnd.Finish(result);
}

}  // namespace tolvex::cli
