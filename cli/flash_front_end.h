// The command line's front end over the update: what the run is and what to say of it (stop
// notices, diagnostics, hints, the outcome and its exit code). How it is shown is its output
// sink's (cli/run_output.h): a log of the run when standard output is not a terminal, one
// progress line redrawn in place when it is, or, with --json, JSON lines. Everything runs on
// the thread that runs the update (tolvex-flash's main thread); nothing here blocks beyond
// writing to the two streams.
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
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/run_events.h"
#include "cli/run_output.h"
#include "cli/unit_log.h"
#include "update/front_end.h"
#include "update/progress.h"

namespace tolvex::cli {

struct FrontEndConfig {
    bool terminal = false;                 // redraw one progress line instead of logging lines
    std::size_t width = 0;                 // terminal columns; 0 when unknown
    bool verbose = false;                  // diagnostics on the error stream
    std::function<bool()> stopRequested;   // the stop flag (Ctrl-C, signals); empty: never
    std::function<StopCause()> stopCause;  // what asked to stop; empty: a Ctrl-C
    std::function<void(UpdateStage)> stageChanged;  // passed each stage as it begins
    MillisecondClock clock;  // for elapsed time; empty: MonotonicMilliseconds
    PlatformHints hints;
    bool json = false;      // every output a JSON line on the output stream (--json)
    DeviceSelector device;  // the device asked for (--device), for messages and JSON
    // JSON progress at most this often (a worker's: its parent's gathering time); a new whole
    // percent is said at the next block after that, the last block always. 0: every percent.
    std::chrono::milliseconds progressEvery{0};
    // Writes the unit's record (--log) once the update has returned, before its outcome is
    // shown; returns why it could not, empty when it is written. Empty: no record is kept.
    std::function<std::string(const UnitRecord&)> recordUnit;
};

class FlashFrontEnd final : public UpdateFrontEnd {
  public:
    FlashFrontEnd(std::ostream& out, std::ostream& err, FrontEndConfig config);
    // Its output keeps a hold on it (the JSON lines' time), so it stays where it was made.
    FlashFrontEnd(const FlashFrontEnd&) = delete;
    FlashFrontEnd& operator=(const FlashFrontEnd&) = delete;

    void SetStatusText(std::string_view text) override;
    void SetStatusVisible(bool visible) override;
    void SetEstimateText(std::string_view text) override;
    void SetEstimateVisible(bool visible) override;
    void ShowError(UpdateResult result, std::string_view message) override;

    void OnStage(UpdateStage stage) override;
    void OnConnectFailed(const OpenReport& report) override;
    void OnDeviceOpened(const DeviceInfo& device) override;
    void OnLatencyTimer(const LatencyReport& report) override;
    void OnFileRejected(FileRejection why) override;
    void OnFileChecked(const FileCheck& check) override;
    void OnHardwareId(std::string_view hardwareId) override;
    void OnLinkFault(const LinkFault& fault) override;
    void OnTransferProgress(const TransferProgress& progress) override;

    bool StopRequested() override;

    // What reaching the devices found, as the access the update calls tells it: each outcome
    // goes to one of the three below.
    void OnDeviceAccess(AccessResult result, const AccessReport& report);
    void OnDriverBound(const std::string& loadedPath);
    void OnDriverFailed(const std::string& loaderText);
    // The devices are reached through the kernel's serial ports instead of the driver: a port
    // was named, or the driver did not load and FTDI serial ports stood in (report.detail then
    // holds the loader's text).
    void OnSerialAccess(const AccessReport& report);

    // A verbose diagnostic line ("tolvex-flash: " + text); nothing unless verbose.
    void Diagnostic(std::string_view text);

    // Ends the run's display once the update has returned: finishes the progress line,
    // states the outcome (the success line on standard output, or the failure's message if
    // the update did not show one) and returns the exit code.
    int Finish(UpdateResult result);

  private:
    std::uint32_t Now() const;
    void TransferSummary();
    // What the record says of this update, ended with `result` (time, host and version are
    // the writer's to add).
    UnitRecord Record(UpdateResult result, int code, std::string_view message) const;

    FrontEndConfig config_;
    std::unique_ptr<RunOutput> output_;  // the one sink of the mode chosen
    RunView view_;

    bool errorShown_ = false;
    bool serialPorts_ = false;  // the serial layer reaches the device, not the D2XX driver
    std::uint32_t startStamp_ = 0;
    bool transferStarted_ = false;
    bool transferSummarised_ = false;
    std::uint32_t transferStamp_ = 0;

    // For the unit's record: what the update said beyond what the view shows.
    std::vector<std::pair<UpdateStage, std::uint32_t>> stageStamps_;  // each stage's start
    std::optional<std::string> hardwareId_;
    std::optional<LatencyReport> latency_;
    std::optional<FileCheck> fileCheck_;
};

}  // namespace tolvex::cli
