// A run's output as events rather than text: what --json writes on standard output, one JSON
// object per line, and what the parent of several devices' updates reads back from each of
// its workers. Writing and reading live here together, so the field names have one home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/device.h"
#include "update/front_end.h"

namespace tolvex::cli {

enum class RunEventKind {
    Stage,       // a stage of the update begins
    Status,      // the status text ("Erasing...", ...)
    Estimate,    // the time estimate's text
    Progress,    // the transfer's blocks and bytes; at most once per whole percent
    Diagnostic,  // a verbose diagnostic (-v)
    Message,     // a line for the user beside the result (an unknown device, a late stop)
    Error,       // the error box's text
    Result,      // the update's outcome; always the last event
    // A station's: a board came into a place on the bus, or left it (no stage, no bytes).
    DeviceArrived,
    DeviceLeft,
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Stage;
    DeviceInfo device;  // as far as it is known: location, serial number, port, USB path
    // The stage the update is in; none when no update began (a usage error).
    std::optional<UpdateStage> stage = UpdateStage::BindDriver;
    std::uint64_t bytes = 0;        // acknowledged payload bytes so far
    double seconds = 0;             // since the run started
    std::string text;               // Status, Estimate, Diagnostic, Message, Error; Result: message
    std::uint32_t blocks = 0;       // Progress: transmit calls so far
    std::uint32_t totalBlocks = 0;  // Progress
    std::uint32_t retries = 0;      // Progress
    UpdateResult result = UpdateResult::Ok;  // Result
    // Result: the program's own outcome (kUsageErrorOutcome, kWorkerFailedOutcome) when the
    // run ended with none of the update's results; empty otherwise.
    std::string_view outcome;
    int code = 0;        // Result: the exit code
    std::string sha256;  // Result: the update file's SHA-256 as checked; empty before its check
    // Result: why the unit's record (--log) could not be written; empty when it was, or when
    // no record was asked for.
    std::string logError;
};

// "0x2111": a location id as the user writes it for --device.
std::string LocationText(std::uint32_t location);

// One line of JSON, without its line end.
std::string FormatRunEvent(const RunEvent& event);
// False for anything but an event FormatRunEvent writes.
bool ParseRunEvent(std::string_view line, RunEvent& out);

// --list --json: one device as one line of JSON, without its line end.
std::string FormatDeviceJson(const DeviceInfo& device);

}  // namespace tolvex::cli
