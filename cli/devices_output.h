// Where the updates of several devices are shown, one sink per output mode behind one
// interface: log lines prefixed with the device, one line per device redrawn in place on a
// terminal, or the workers' JSON lines passed on. ManyDevicesDisplay keeps each device's row
// from its worker's events and tells the sink; the sink decides what of it to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/run_events.h"
#include "cli/workers.h"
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
    std::string message;               // the outcome's text, once the worker has ended
    int code = 0;                      // the worker's exit code; 128 + the signal that ended it
    std::uint32_t ms = 0;
    // What the row's line on a terminal shows instead of its progress or its message (a
    // station's "waiting", "passed in 3.5 s"); empty: those.
    std::string summary;
};

// One line of a worker's output: the row takes what an event changed (true, with the event
// in `event`); anything else is the worker's own words (false). A Windows worker's line end
// is cut off `line`.
bool ReadWorkerLine(DeviceRow& row, std::string_view& line, RunEvent& event);
// The worker has ended after `ms`: its exit code decides the row's outcome, its result event
// gives the words.
void EndRow(DeviceRow& row, const WorkerEnd& end, std::uint32_t ms);

// "ok", "failed", "stopped": an outcome in the table of results.
std::string_view OutcomeWord(DeviceRow::Outcome outcome);

// One line of the table of results that ends a run of several devices (or a station's).
struct ResultLine {
    std::string device;  // the row's label
    std::string serial;  // empty when unknown
    DeviceRow::Outcome outcome = DeviceRow::Outcome::Failed;
    std::uint32_t ms = 0;
    std::string message;
};
ResultLine ResultLineOf(const DeviceRow& row);
// "Device  Serial  Result  Time  Message" and a line for each, the columns aligned.
void WriteResultTable(std::ostream& table, const std::vector<ResultLine>& lines);
// How a run of several updates ends: the stop's code when a stop was asked for and cut an
// update short, 0 when every update passed, else 19, said on `err`.
int ResultsExitCode(std::ostream& err, bool stopRequested, StopCause cause, bool anyStopped,
                    bool allOk);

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

    // A station's own events: `board` came into the row's place, or went away from it (the
    // row holds the board last updated there).
    virtual void Arrived(std::size_t row, const DeviceInfo& board) = 0;
    virtual void Left(std::size_t row, const DeviceInfo& board) = 0;
    // A line of the program's own for no one device (a station's stop notice).
    virtual void Note(std::string_view text) = 0;
    // A line the terminal keeps above the rows, redrawn when it changes (a station's file
    // and counts); the log and JSON show nothing of it.
    virtual void Heading(std::string_view text) = 0;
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
// so that every device's outcome is a JSON object. A station's boards coming and going are
// device-arrived and device-left objects, `seconds` telling the time since the run began.
std::unique_ptr<DevicesOutput> MakeDevicesJson(std::ostream& out, std::ostream& err,
                                               const std::vector<DeviceRow>& rows,
                                               std::function<double()> seconds = {});

}  // namespace tolvex::cli
