// Listing the FTDI devices (--list), and choosing among them for an update of several
// devices: every ID resolved against one listing before anything is opened.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/run_output.h"
#include "link/device.h"

namespace tolvex::cli {

// Lists the devices through the access layer an update would use, then releases it. False,
// with what to say (EndEarly) in `end`, when the driver does not load (10, 11) or no device
// is listed (13).
bool ListDevicesForRun(const CliOptions& options, const CliSystem& system,
                       std::vector<DeviceInfo>& devices, EarlyEnd& end);

// The access layer an update would use, for listing the devices (-v says which). A station
// waits for devices that are not there yet: with `withoutPorts`, a driver that does not load
// leaves the serial layer (where the system has one) even while it lists no port. False, with
// what to say in `end`, when the driver does not load (10) or lacks a name (11).
bool OpenAccessForRun(const CliOptions& options, const CliSystem& system, bool withoutPorts,
                      std::unique_ptr<DeviceOpener>& access, EarlyEnd& end);

// Checks the update file once for a run of several updates, as a single update checks it
// before touching any device. False, with what to say in `end` (12), for a file every device
// would refuse.
bool CheckFileForRun(const CliOptions& options, FileCheck& checked, EarlyEnd& end);

// "#0  0x2111  TVX02111  Tolvex USB", the columns aligned over all of `devices`; an unknown
// field is "-"; a serial port's path ends the line.
std::vector<std::string> DeviceListLines(const std::vector<DeviceInfo>& devices);

// `text` with blanks after it up to `width` columns, for the aligned columns of the device
// list and the table of results.
std::string Padded(std::string text, std::size_t width);

// How a device is named in the progress lines, the log and the table: its location id, else
// its serial number, else its serial port, else its index.
std::string DeviceLabel(const DeviceInfo& device);

// The devices an update of several devices takes: every listed one (--all), or the one each
// --device names, in the order given. False, with what to say in `end`, for an ID no listed
// device has (13) or two IDs of the same device (2).
bool ChooseDevices(const std::vector<DeviceInfo>& listed, const CliOptions& options,
                   std::vector<DeviceInfo>& chosen, EarlyEnd& end);

// The worker's arguments for one device: --json, the device by its location id (else a serial
// port's path, else its serial number, else its index), what checking the file found (so that the
// worker only opens it to send it), that its parent keeps the computer awake, the options that
// shape an update, the log of records, and the file.
std::vector<std::string> WorkerArguments(const DeviceInfo& device, const CliOptions& options,
                                         const FileCheck& checked);

// Where a parent's report of how it keeps the computer awake goes: with -v, among its
// display's own lines (`display.Note`); else nowhere.
template <typename Display>
std::function<void(std::string_view)> AwakeReport(const CliOptions& options, Display& display) {
    if (!options.verbose) {
        return {};
    }
    return [&display](std::string_view text) {
        display.Note(std::string(kProgramPrefix) + std::string(text));
    };
}

}  // namespace tolvex::cli
