// What the command line's JSON writers share (cli/run_events.cpp, cli/unit_log.cpp): the JSON
// type, how a value becomes one line, and how a device is written, so that its field names
// have one home. Inside the command line's library only: it brings nlohmann-json along.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "link/device.h"

namespace tolvex::cli {

using Json = nlohmann::ordered_json;

// One line of JSON. Text from the device or the system may hold bytes that are not UTF-8;
// they are replaced rather than refused, and nothing is thrown.
std::string DumpJson(const Json& value);

// The text, or null when it is empty.
Json TextOrNull(const std::string& text);

// A device as far as it is known: location ("0x2111") and serial number, each null when
// unknown, and its serial port's path when it has one.
Json DeviceJson(const DeviceInfo& device);

}  // namespace tolvex::cli
