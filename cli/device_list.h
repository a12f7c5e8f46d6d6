// Listing the FTDI devices (--list), and choosing among them for an update of several
// devices: every ID resolved against one listing before anything is opened.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_output.h"
#include "link/device.h"

namespace tolvex::cli {

// Lists the devices through the access layer an update would use, then releases it. False,
// with what to say (EndEarly) in `end`, when the driver does not load (10, 11) or no device
// is listed (13).
bool ListDevicesForRun(const CliOptions& options, const CliSystem& system,
                       std::vector<DeviceInfo>& devices, EarlyEnd& end);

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

// The worker's arguments for one device: --json, the device by its location id (else its
// serial number, else its index), what checking the file found (so that the worker only opens
// it to send it), the options that shape an update, the log of records, and the file.
std::vector<std::string> WorkerArguments(const DeviceInfo& device, const CliOptions& options,
                                         const FileCheck& checked);

}  // namespace tolvex::cli
