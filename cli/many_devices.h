// The update of several devices at once: the parent's side. Each device's update runs in a
// worker process (cli/workers.h) that reports in JSON lines (cli/run_events.h); this keeps a
// row per device from them, shows it through the output sink of the mode chosen
// (cli/devices_output.h), and ends with a table of every device's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/devices_output.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/run_events.h"
#include "cli/workers.h"
#include "update/progress.h"

namespace tolvex::cli {

// Lists the devices, resolves the IDs, checks the file, starts one worker per device and
// waits for them all. Returns 0 when every device was updated, the stop's code when a stop
// ended any of them, else 19; or, before any worker starts, the code of what went wrong.
int RunManyDevices(const CliOptions& options, const CliSystem& system);

struct ManyDevicesConfig {
    bool terminal = false;   // one line per device, redrawn in place
    bool json = false;       // the workers' JSON lines passed on; the table on the error stream
    std::size_t width = 0;   // terminal columns; 0 when unknown
    MillisecondClock clock;  // empty: MonotonicMilliseconds
};

class ManyDevicesDisplay final : public WorkerListener {
  public:
    ManyDevicesDisplay(std::ostream& out, std::ostream& err, std::vector<DeviceInfo> devices,
                       ManyDevicesConfig config);
    // Its output reads its rows in place, so it stays where it was made.
    ManyDevicesDisplay(const ManyDevicesDisplay&) = delete;
    ManyDevicesDisplay& operator=(const ManyDevicesDisplay&) = delete;

    void OnWorkerLine(std::size_t worker, std::string_view line) override;
    void OnWorkerEnded(std::size_t worker, const WorkerEnd& end) override;

    // A line of the parent's own (its diagnostics), shown between the devices' lines.
    void Note(std::string_view text);
    // Once every worker has ended: the table, and the exit code.
    int Finish(bool stopRequested, StopCause cause);

  private:
    std::uint32_t Now() const;

    std::ostream& err_;
    ManyDevicesConfig config_;
    std::vector<DeviceRow> rows_;
    std::unique_ptr<DevicesOutput> output_;  // the one sink of the mode chosen
    std::uint32_t startStamp_ = 0;
};

}  // namespace tolvex::cli
