// tolvex-flash's options: one table (options.cpp) that parsing and the help text are both
// built from, and what parsing makes of the arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/device.h"
#include "updatefile/update_file.h"

namespace tolvex::cli {

enum class CliMode { Update, Station, List, Info, Help, Version };

struct CliOptions {
    CliMode mode = CliMode::Update;
    std::string file;
    bool verbose = false;
    bool stockLatency = false;  // --stock-latency: leave the FTDI latency timer alone
    // --port PATH: the device on this serial port, through the kernel's driver.
    std::optional<DeviceSelector> port;
    bool json = false;  // --json: one JSON object per line instead of text
    bool all = false;   // --all: every listed device, each in a worker of its own
    // --device ID, in the order given: "#N", a location id ("0x2111") or a serial number.
    std::vector<DeviceSelector> devices;
    // --checked-file CHECK: what the parent of several devices' updates found when it checked
    // FILE (FileCheckText); this worker then only opens the file to send it.
    std::optional<FileCheck> checkedFile;
    // --worker: this update is one worker of a parent that runs several (--all, a station).
    // The parent keeps the computer awake while its workers run, so this one asks nothing of
    // the system bus; and it reads their lines at most every kWorkerGather, so this one says
    // its progress no more often.
    bool worker = false;
    // --log LOG: each device's update appends its record to LOG (cli/unit_log.h).
    std::optional<std::string> log;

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

// Whether --json is among `args` (before "--"), whether or not they parse: a usage error is
// a JSON object too when it was asked for.
bool JsonAsked(const std::vector<std::string>& args);

// The synopsis; the whole help (synopsis, every option of the table, what the program does,
// every exit code); "tolvex-flash VERSION".
std::string UsageText();
std::string HelpText();
std::string VersionText();
// The program's version alone ("1.0.0").
std::string_view ProgramVersion();

}  // namespace tolvex::cli
