// Where a single update's run is shown, one sink per output mode behind one interface: log
// lines (standard output not a terminal), one progress line redrawn in place (a terminal), or
// JSON lines (--json, cli/run_events.h). FlashFrontEnd keeps what the run is and tells its sink;
// the sink decides what of it to show and how. All on the thread that runs the update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "cli/run_events.h"
#include "link/device.h"
#include "update/front_end.h"

namespace tolvex::cli {

// The run as far as it has come, as the front end keeps it.
struct RunView {
    ProgressLineState line;  // the two labels and the transfer's block counts
    UpdateStage stage = UpdateStage::BindDriver;
    DeviceInfo device;          // as far as it is known
    TransferProgress transfer;  // the last progress report
    std::string sha256;         // the update file's, once checked
    std::string logError;       // why the unit's record (--log) could not be written
};

enum class RunLabel { Status, Estimate };

class RunOutput {
  public:
    virtual ~RunOutput() = default;

    // A stage begins (view.stage).
    virtual void Stage(const RunView& view) = 0;
    // A label's text changed; it may be hidden (view.line says).
    virtual void LabelText(RunLabel label, std::string_view text, const RunView& view) = 0;
    // A label became visible. Hiding one shows nothing: the last state stays until the end.
    virtual void LabelShown(const RunView& view) = 0;
    // The transfer reported a block (view.transfer, view.line).
    virtual void Progress(const RunView& view) = 0;
    // The error box's text.
    virtual void Error(std::string_view text, const RunView& view) = 0;
    // A line for the user beside the result (an unknown device, a stop that came late).
    virtual void Note(std::string_view text, const RunView& view) = 0;
    // A verbose diagnostic, without the program's prefix.
    virtual void Diagnostic(std::string_view text, const RunView& view) = 0;
    // The update has returned; the outcome follows, after the last diagnostics.
    virtual void UpdateReturned(const RunView& view) = 0;
    // How the run ends: `message` is the result's, or what a stop left; `boxShown` says whether
    // the error box already showed it.
    virtual void Outcome(UpdateResult result, int code, std::string_view message, bool boxShown,
                         const RunView& view) = 0;
};

// Log lines: every status and estimate text a line on `out`; the box's text, notes and the
// failure's message lines on `err`, diagnostics with the program's prefix; the success line
// last on `out`.
std::unique_ptr<RunOutput> MakeLogOutput(std::ostream& out, std::ostream& err);
// As the log, but status, estimate and progress as one line redrawn in place on `out`, at most
// once per whole percent, `width` columns wide (0: unknown).
std::unique_ptr<RunOutput> MakeTerminalOutput(std::ostream& out, std::ostream& err,
                                              std::size_t width);
// Every event a JSON line on `out` (progress at most once per whole percent); `seconds` tells
// the time since the run began.
std::unique_ptr<RunOutput> MakeJsonOutput(
    std::ostream& out, std::function<double()> seconds,
    std::chrono::milliseconds progressEvery = std::chrono::milliseconds(0));

// A run that ends before any update began: a usage error, a driver that does not load for
// the listing, no device listed, a file every device would refuse, an ID no device has.
struct EarlyEnd {
    int code = 0;
    UpdateResult result = UpdateResult::Ok;
    std::string_view outcome;  // the program's own outcome instead of `result` (exit_codes.h)
    std::optional<UpdateStage> stage;  // where it ended; none for a usage error
    std::string text;                  // for the error stream, line ends included
    std::vector<std::string> notes;    // --json: said before the result ("no listed device ...")
    std::string message;               // --json: the result's message
};

// Writes `end.text` on `err`, as ever; with `json`, a message object per note and the result
// object on `out` as well, so that there too every outcome is a JSON object. Returns the code.
int EndEarly(std::ostream& out, std::ostream& err, bool json, const EarlyEnd& end);

}  // namespace tolvex::cli
