// Where the updates of several devices are shown, one sink per output mode behind one
// interface: log lines prefixed with the device, one line per device redrawn in place on a
// terminal, or the workers' JSON lines passed on. ManyDevicesDisplay keeps each device's row
// from its worker's events and tells the sink; the sink decides what of it to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "cli/run_events.h"
#include "link/device.h"

namespace tolvex::cli {

// One device's update as its worker's events and ending tell it.
struct DeviceRow {
    enum class Outcome { Running, Ok, Failed, Stopped };

    DeviceInfo device;
    std::string label;  // DeviceLabel: how lines and the table name it
    ProgressLineState line;
    std::optional<RunEvent> result;  // the worker's result event, once it came
    bool errorShown = false;         // the worker showed its error box's text
    Outcome outcome = Outcome::Running;
    std::optional<UpdateStage> stage;  // as its last event said
    std::string message;  // the outcome's text, once the worker has ended
    int code = 0;         // the worker's exit code; 128 + the signal that ended it
    std::uint32_t ms = 0;
};

class DevicesOutput {
  public:
    virtual ~DevicesOutput() = default;

    // A line of the worker's own outside its events: its stop notice, a failure to start.
    virtual void Words(std::size_t row, std::string_view line) = 0;
    // One of the worker's events, read from `line`; the row already holds what it changed.
    virtual void Event(std::size_t row, const RunEvent& event, std::string_view line) = 0;
    // The worker has ended; the row holds its outcome.
    virtual void Ended(std::size_t row) = 0;
    // Where the table of every device's result goes at the end.
    virtual std::ostream& Table() = 0;
};

// The sinks read `rows` (kept by their caller) whenever they draw.
// Log lines: "[0x2111] Erasing..." on `out`; diagnostics, notes, errors and failures on `err`.
std::unique_ptr<DevicesOutput> MakeDevicesLog(std::ostream& out, std::ostream& err,
                                              const std::vector<DeviceRow>& rows);
// One line per device, redrawn in place by moving the cursor up over the block, `width`
// columns wide (0: unknown); other lines go above the block.
std::unique_ptr<DevicesOutput> MakeDevicesTerminal(std::ostream& out, std::ostream& err,
                                                   const std::vector<DeviceRow>& rows,
                                                   std::size_t width);
// The workers' JSON lines as they come on `out`; anything else, and the table, on `err`. A
// worker that ended without its result gets one written for it (stopped, or worker_failed),
// so that every device's outcome is a JSON object.
std::unique_ptr<DevicesOutput> MakeDevicesJson(std::ostream& out, std::ostream& err,
                                               const std::vector<DeviceRow>& rows);

}  // namespace tolvex::cli
