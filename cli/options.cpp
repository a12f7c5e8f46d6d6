#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cli/exit_codes.h"
#include "link/d2xx_library.h"
#include "link/serial_port.h"

#ifndef TOLVEX_VERSION
#define TOLVEX_VERSION "unknown"
#endif

namespace tolvex::cli {

namespace {

// One option: how it is written, what it takes, what it does, and its line in --help.
struct Option {
    std::string_view name;     // "--device"
    std::string_view alias;    // "-v"; empty when there is none
    std::string_view value;    // what follows it ("ID": "--device ID" or "--device=ID");
                               // empty for a flag
    std::string_view operand;  // the help's word after a flag that names the positional
                               // argument's role ("--info FILE")
    std::string_view help;     // empty: not in --help (what workers are given)
    std::string_view missing;  // the error for a value left out or empty
    // Applies it; false with `error` (which the option's name will precede) for a value that
    // is not one, and the options are then of no use. Empty for a mode option.
    bool (*apply)(std::string_view value, CliOptions& options, std::string& error);
    // Where it exists; nullptr: everywhere. Elsewhere it is a usage error with `unavailable`.
    bool (*available)() = nullptr;
    std::string_view unavailable = {};
    // A mode option's mode (apply is then empty).
    CliMode mode = CliMode::Update;
};

// An option that chooses what the program does instead of an update.
Option ModeOption(std::string_view name, std::string_view alias, std::string_view operand,
                  std::string_view help, CliMode mode) {
    Option option{name, alias, "", operand, help, "", nullptr};
    option.mode = mode;
    return option;
}

// The table, in the order --help lists the options. --help and --version come last: they win
// over every other argument, --help first.
const std::array kOptions = {
    ModeOption("--list", "", "",
               "list every FTDI device: index, location id, serial number and description, one "
               "line each",
               CliMode::List),
    Option{"--device", "", "ID", "",
           "update this device: #N (its index in --list), its location id (0x2111) or its "
           "serial number. Given more than once, every device named is updated at the same "
           "time",
           "--device needs a device id: #N, a location id (0x2111) or a serial number; "
           "'tolvex-flash --list' shows them",
           [](std::string_view value, CliOptions& o, std::string& error) {
               return ParseDeviceSelector(value, o.devices.emplace_back(), error);
           }},
    Option{"--all", "", "", "", "update every listed device at the same time", "",
           [](std::string_view, CliOptions& o, std::string&) { return o.all = true; }},
    ModeOption("--station", "", "FILE",
               "a production station: check FILE once, then wait for devices and update each "
               "one as it is plugged in, several at the same time, each once per plug, until "
               "Ctrl-C (which lets the boards being updated finish; a second one stops them)",
               CliMode::Station),
    Option{"--json", "", "", "",
           "one JSON object per line on standard output instead of text (stage changes, "
           "texts, progress, the result; with --list one per device). Every outcome, a usage "
           "error too, ends in a result object",
           "", [](std::string_view, CliOptions& o, std::string&) { return o.json = true; }},
    Option{"--log", "", "LOG", "",
           "append one JSON record per device updated to LOG (made if missing): time, host, "
           "device, hardware identifier, file and SHA-256, result, time of each stage, blocks, "
           "retries, latency timer. Each record is on the disk before its update is reported, "
           "and several runs may share LOG. A LOG that cannot be written ends the run before "
           "any device is opened",
           "--log needs the path of the file that keeps the records",
           [](std::string_view value, CliOptions& o, std::string&) {
               o.log = std::string(value);
               return true;
           }},
    ModeOption("--info", "", "FILE",
               "check FILE as the update does (trailer, header) without touching the hardware, "
               "and print its model code, payload size, 16-bit payload sum, SHA-256 and the "
               "initial time estimate",
               CliMode::Info),
    Option{"--stock-latency", "", "", "",
           "leave the FTDI chip's latency timer as it is; by default the update runs with it "
           "at 1 ms (else 2 ms), about twice as fast, and sets the old value back before "
           "closing the device",
           "", [](std::string_view, CliOptions& o, std::string&) { return o.stockLatency = true; }},
    Option{"--port", "", "PATH", "",
           "update the hardware on this serial port (/dev/ttyUSB0) through the kernel's driver "
           "(ftdi_sio), without FTDI's D2XX driver",
           "--port needs the serial port's path, e.g. --port /dev/ttyUSB0",
           [](std::string_view value, CliOptions& o, std::string& error) {
               return ParsePortSelector(value, o.port.emplace(), error);
           },
           SerialPortLayerAvailable,
           "--port is only available on Linux; FTDI's driver finds the device"},
    Option{"--checked-file", "", "CHECK", "", "",
           "--checked-file needs a check of FILE as the parent of several devices' updates "
           "writes it",
           [](std::string_view value, CliOptions& o, std::string& error) {
               FileCheck check;
               if (!ParseFileCheckText(value, check)) {
                   error =
                       "--checked-file needs a check of FILE as the parent of several "
                       "devices' updates writes it";
                   return false;
               }
               o.checkedFile = check;
               return true;
           }},
    Option{"--worker", "", "", "", "", "",
           [](std::string_view, CliOptions& o, std::string&) { return o.worker = true; }},
    Option{"--verbose", "-v", "", "",
           "diagnostics on standard error: the driver loaded, why a file was refused, the "
           "latency timer, the port used, the hardware identifier, bytes, blocks, retries, "
           "late replies, time and throughput",
           "", [](std::string_view, CliOptions& o, std::string&) { return o.verbose = true; }},
    ModeOption("--help", "-h", "", "this text", CliMode::Help),
    ModeOption("--version", "", "", "the program's version", CliMode::Version),
};

bool Available(const Option& option) {
    return option.available == nullptr || option.available();
}

const Option& PortOption() {
    return *std::find_if(kOptions.begin(), kOptions.end(),
                         [](const Option& option) { return option.name == "--port"; });
}

// The option `arg` names, with the value written into it ("--device=ID"), if any.
const Option* Find(std::string_view arg, std::optional<std::string_view>& inlineValue) {
    for (const Option& option : kOptions) {
        if (arg == option.name || (!option.alias.empty() && arg == option.alias)) {
            inlineValue.reset();
            return &option;
        }
        if (!option.value.empty() && arg.size() > option.name.size() &&
            arg.substr(0, option.name.size()) == option.name && arg[option.name.size()] == '=') {
            inlineValue = arg.substr(option.name.size() + 1);
            return &option;
        }
    }
    return nullptr;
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
        const UpdateResultInfo* found = FindUpdateResult(which);
        if (found == nullptr) {
            return;
        }
        const UpdateResultInfo& info = *found;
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
    help += ExitCodeLine(kExitUsage,
                         "usage error; two IDs of the same device; a LOG that cannot be written");
    for (const UpdateResultInfo& info : kUpdateResults) {
        if (info.result != UpdateResult::Ok && info.result != UpdateResult::Stopped) {
            result(info.result);
        }
    }
    help += ExitCodeLine(kExitSomeDeviceFailed,
                         std::string(kSomeDeviceFailedText) +
                             " (several devices, or a station's boards; the table says which)");
    help += ExitCodeLine(kExitHangUp, "stopped by SIGHUP, or the console window was closed");
    help += ExitCodeLine(kExitInterrupted, "stopped by Ctrl-C (SIGINT) or Ctrl-Break");
    help += ExitCodeLine(kExitTerminated,
                         "stopped by SIGTERM, or Windows logging off or shutting down");
    return help;
}

// Every option of the table that exists here, with its help.
std::string OptionsHelp() {
    constexpr std::size_t kHelpColumn = 17;
    std::string help;
    for (const Option& option : kOptions) {
        if (option.help.empty() || !Available(option)) {
            continue;
        }
        std::string lead = "  ";
        if (!option.alias.empty()) {
            lead += std::string(option.alias) + ", ";
        }
        lead += option.name;
        for (const std::string_view word : {option.value, option.operand}) {
            if (!word.empty()) {
                lead += " " + std::string(word);
            }
        }
        // A lead too long for its column stands on a line of its own.
        if (lead.size() + 2 > kHelpColumn) {
            help += lead + "\n";
            lead.clear();
        }
        lead.resize(kHelpColumn, ' ');
        help += Wrapped(lead, option.help);
    }
    return help;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    // --help, then --version, win over everything before "--".
    for (const CliMode mode : {CliMode::Help, CliMode::Version}) {
        for (const std::string& arg : args) {
            if (arg == "--") {
                break;
            }
            std::optional<std::string_view> inlineValue;
            const Option* option = Find(arg, inlineValue);
            if (option != nullptr && option->apply == nullptr && option->mode == mode) {
                parsed.ok = true;
                parsed.options.mode = mode;
                return parsed;
            }
        }
    }

    bool optionsEnded = false;
    bool haveFile = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string_view> inlineValue;
        const Option* option = optionsEnded ? nullptr : Find(arg, inlineValue);
        if (option != nullptr) {
            if (!Available(*option)) {
                parsed.error = option->unavailable;
                return parsed;
            }
            std::string_view value;
            if (!option->value.empty()) {
                // The word after the option is its value, whatever it looks like.
                if (inlineValue) {
                    value = *inlineValue;
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                }
                if (value.empty()) {
                    parsed.error = option->missing;
                    return parsed;
                }
            }
            if (option->apply == nullptr) {
                parsed.options.mode = option->mode;
            } else if (std::string error; !option->apply(value, parsed.options, error)) {
                parsed.error = std::string(option->name) + ": " + error;
                return parsed;
            }
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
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
    if (options.log && options.mode != CliMode::Update && options.mode != CliMode::Station) {
        parsed.error = "--log records updates; it takes no --list or --info";
        return parsed;
    }
    if (options.mode == CliMode::List) {
        if (haveFile) {
            parsed.error = "--list takes no FILE";
        } else if (choosing || options.port) {
            parsed.error = "--list lists every device; it takes no --device, --all or --port";
        } else {
            parsed.ok = true;
        }
        return parsed;
    }
    if (options.mode == CliMode::Station && (choosing || options.port)) {
        parsed.error =
            "--station updates every board that is plugged in; it takes no --device, --all or "
            "--port";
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
    if (options.worker && (options.ManyDevices() || options.mode != CliMode::Update)) {
        parsed.error = "--worker is for one device's update";
        return parsed;
    }
    if (options.port && choosing) {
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

bool JsonAsked(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            break;
        }
        std::optional<std::string_view> inlineValue;
        const Option* option = Find(arg, inlineValue);
        if (option != nullptr && option->name == "--json") {
            return true;
        }
        if (option != nullptr && !option->value.empty() && !inlineValue) {
            ++i;  // its value, whatever it looks like
        }
    }
    return false;
}

std::string UsageText() {
    const std::string port = Available(PortOption()) ? " [--port PATH]" : "";
    return "Usage: tolvex-flash [-v] [--json] [--log LOG] [--stock-latency] [--device ID]" + port +
           " FILE\n"
           "       tolvex-flash [-v] [--json] [--log LOG] [--stock-latency] (--all | --device "
           "ID --device ID...) FILE\n"
           "       tolvex-flash [-v] [--json] [--log LOG] [--stock-latency] --station FILE\n"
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
           "\n" +
           OptionsHelp() +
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
           "A station (--station FILE) checks FILE once and then updates every device as it\n"
           "is plugged in, each in a process of its own and several at the same time. A board\n"
           "is known by its place on the bus and its serial number, and is updated once per\n"
           "plug: a board that failed stays failed until it is taken out and plugged in again.\n"
           "The first Ctrl-C, SIGTERM or SIGHUP stops taking boards and lets those being\n"
           "updated finish; a second one stops them. A summary of every board ends the run;\n"
           "the exit code is 0 when every board passed.\n"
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
           (Available(PortOption())
                ? "Where it does not load, the first FTDI serial port of the kernel's driver is "
                  "used\n"
                  "(the FTDI /dev/ttyUSB* ports, ordered by their place on the USB bus).\n"
                : "") +
           "\n"
           "Exit codes:\n" +
           ExitCodeHelp();
}

std::string VersionText() {
    return "tolvex-flash " + std::string(ProgramVersion()) + "\n";
}

std::string_view ProgramVersion() {
    return TOLVEX_VERSION;
}

}  // namespace tolvex::cli
