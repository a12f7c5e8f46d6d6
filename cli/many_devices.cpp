#include "cli/many_devices.h"

#include <algorithm>
#include <utility>

#include "cli/device_list.h"

namespace tolvex::cli {

ManyDevicesDisplay::ManyDevicesDisplay(std::ostream& out, std::ostream& err,
                                       std::vector<DeviceInfo> devices, ManyDevicesConfig config)
    : err_(err), config_(std::move(config)) {
    if (!config_.clock) {
        config_.clock = MonotonicMilliseconds;
    }
    startStamp_ = Now();
    for (DeviceInfo& device : devices) {
        DeviceRow row;
        row.label = DeviceLabel(device);
        row.device = std::move(device);
        rows_.push_back(std::move(row));
    }
    // The one place the output mode is chosen.
    if (config_.json) {
        output_ = MakeDevicesJson(out, err, rows_);
    } else if (config_.terminal) {
        output_ = MakeDevicesTerminal(out, err, rows_, config_.width);
    } else {
        output_ = MakeDevicesLog(out, err, rows_);
    }
}

std::uint32_t ManyDevicesDisplay::Now() const {
    return config_.clock();
}

void ManyDevicesDisplay::OnWorkerLine(std::size_t worker, std::string_view line) {
    if (worker >= rows_.size()) {
        return;
    }
    RunEvent event;
    if (!ReadWorkerLine(rows_[worker], line, event)) {
        // The worker's own words outside JSON: its stop notice, or a failure to start.
        if (!line.empty()) {
            output_->Words(worker, line);
        }
        return;
    }
    output_->Event(worker, event, line);
}

void ManyDevicesDisplay::OnWorkerEnded(std::size_t worker, const WorkerEnd& end) {
    if (worker >= rows_.size()) {
        return;
    }
    EndRow(rows_[worker], end, Now() - startStamp_);
    output_->Ended(worker);
}

void ManyDevicesDisplay::Note(std::string_view text) {
    output_->Note(text);
}

int ManyDevicesDisplay::Finish(bool stopRequested, StopCause cause) {
    std::vector<ResultLine> lines;
    bool allOk = true;
    bool anyStopped = false;
    for (const DeviceRow& row : rows_) {
        lines.push_back(ResultLineOf(row));
        allOk = allOk && row.outcome == DeviceRow::Outcome::Ok;
        anyStopped = anyStopped || row.outcome == DeviceRow::Outcome::Stopped;
    }
    WriteResultTable(output_->Table(), lines);
    return ResultsExitCode(err_, stopRequested, cause, anyStopped, allOk);
}

int RunManyDevices(const CliOptions& options, const CliSystem& system) {
    std::ostream& out = *system.out;
    std::ostream& err = *system.err;
    std::vector<DeviceInfo> listed;
    EarlyEnd end;
    if (!ListDevicesForRun(options, system, listed, end)) {
        return EndEarly(out, err, options.json, end);
    }
    // As in a single update, the file's own checks come before any device is touched; a
    // file every device would refuse is said once. The workers take what the check found
    // and read the file only to send it.
    FileCheck checked;
    if (!CheckFileForRun(options, checked, end)) {
        return EndEarly(out, err, options.json, end);
    }
    std::vector<DeviceInfo> chosen;
    if (!ChooseDevices(listed, options, chosen, end)) {
        return EndEarly(out, err, options.json, end);
    }

    std::vector<std::vector<std::string>> argLists;
    for (const DeviceInfo& device : chosen) {
        argLists.push_back(WorkerArguments(device, options, checked));
    }
    if (system.installInterruptHandler) {
        system.installInterruptHandler();
    }
    if (system.interruptNoticeForDevices) {
        system.interruptNoticeForDevices();
    }
    ManyDevicesConfig config;
    config.json = options.json;
    config.terminal = !options.json && system.stdoutIsTerminal && system.prepareCursorControl &&
                      system.prepareCursorControl();
    config.width = system.terminalWidth;
    config.clock = system.clock;
    ManyDevicesDisplay display(out, err, std::move(chosen), config);
    // One hold for every worker, from their start until the last has ended (-v says how).
    desktop::AwakeWhileWorking awake(system.keepAwake, AwakeReport(options, display));
    awake.Working(argLists.size());
    RunWorkers(system.programPath, argLists, display);
    awake.Working(0);
    const bool stopped = system.interruptRequested && system.interruptRequested();
    return display.Finish(stopped,
                          system.interruptCause ? system.interruptCause() : StopCause::Interrupt);
}

}  // namespace tolvex::cli
