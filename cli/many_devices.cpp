#include "cli/many_devices.h"

#include <algorithm>
#include <utility>

#include "cli/device_list.h"
#include "updatefile/update_file.h"

namespace tolvex::cli {

namespace {

bool IsStopCode(int code) {
    return code == kExitHangUp || code == kExitInterrupted || code == kExitTerminated;
}

}  // namespace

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
        labelWidth_ = std::max(labelWidth_, row.label.size());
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
    DeviceRow& row = rows_[worker];
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);  // a Windows worker's line end
    }
    RunEvent event;
    if (!ParseRunEvent(line, event)) {
        // The worker's own words outside JSON: its stop notice, or a failure to start.
        if (!line.empty()) {
            output_->Words(worker, line);
        }
        return;
    }
    row.stage = event.stage;
    switch (event.kind) {
        case RunEventKind::Stage:
            // The estimate is hidden once the transfer is over, as in the window.
            if (event.stage == UpdateStage::Verify || event.stage == UpdateStage::Close) {
                row.line.estimateVisible = false;
            }
            break;
        case RunEventKind::Status:
            row.line.status = event.text;
            row.line.statusVisible = true;
            break;
        case RunEventKind::Estimate:
            row.line.estimate = event.text;
            row.line.estimateVisible = true;
            break;
        case RunEventKind::Progress:
            row.line.blocksDone = event.blocks;
            row.line.totalBlocks = event.totalBlocks;
            break;
        case RunEventKind::Error:
            row.errorShown = true;
            break;
        case RunEventKind::Result:
            row.result = event;
            break;
        case RunEventKind::Diagnostic:
        case RunEventKind::Message:
            break;
    }
    output_->Event(worker, event, line);
}

void ManyDevicesDisplay::OnWorkerEnded(std::size_t worker, const WorkerEnd& end) {
    if (worker >= rows_.size()) {
        return;
    }
    DeviceRow& row = rows_[worker];
    row.ms = Now() - startStamp_;
    // The exit code decides; the result event gives the words.
    const std::string said = row.result ? row.result->text : std::string();
    row.code = end.exited ? end.code : end.started ? 128 + end.signal : kExitSomeDeviceFailed;
    if (!end.started) {
        row.outcome = DeviceRow::Outcome::Failed;
        row.message = "the update could not be started: " + end.detail;
    } else if (end.exited && end.code == kExitOk) {
        row.outcome = DeviceRow::Outcome::Ok;
        row.message = said.empty() ? std::string(UpdateMessage(UpdateResult::Ok)) : said;
    } else if (end.exited) {
        row.outcome =
            IsStopCode(end.code) ? DeviceRow::Outcome::Stopped : DeviceRow::Outcome::Failed;
        row.message =
            said.empty() ? "the update ended with exit code " + std::to_string(end.code) : said;
    } else {
        row.outcome = end.byStopSignal ? DeviceRow::Outcome::Stopped : DeviceRow::Outcome::Failed;
        row.message =
            said.empty() ? "the update was ended by signal " + std::to_string(end.signal) : said;
    }
    if (row.result && !row.result->logError.empty()) {
        row.message += " (" + row.result->logError + ")";
    }
    output_->Ended(worker);
}

int ManyDevicesDisplay::Finish(bool stopRequested, StopCause cause) {
    std::ostream& table = output_->Table();
    std::size_t serialWidth = 6;
    std::size_t timeWidth = 4;
    for (const DeviceRow& row : rows_) {
        serialWidth = std::max(serialWidth, row.device.serialNumber.size());
        timeWidth = std::max(timeWidth, ElapsedText(row.ms).size());
    }
    const std::size_t deviceWidth = std::max<std::size_t>(labelWidth_, 6);
    const auto line = [&](const std::string& device, const std::string& serial,
                          const std::string& result, const std::string& time,
                          const std::string& message) {
        table << Padded(device, deviceWidth) << "  " << Padded(serial, serialWidth) << "  "
              << Padded(result, 7) << "  " << Padded(time, timeWidth) << "  " << message << '\n';
    };
    bool allOk = true;
    bool anyStopped = false;
    table << '\n';
    line("Device", "Serial", "Result", "Time", "Message");
    for (const DeviceRow& row : rows_) {
        const char* result = "failed";
        switch (row.outcome) {
            case DeviceRow::Outcome::Ok:
                result = "ok";
                break;
            case DeviceRow::Outcome::Stopped:
                result = "stopped";
                anyStopped = true;
                break;
            case DeviceRow::Outcome::Running:
            case DeviceRow::Outcome::Failed:
                break;
        }
        allOk = allOk && row.outcome == DeviceRow::Outcome::Ok;
        line(row.label, row.device.serialNumber.empty() ? "-" : row.device.serialNumber, result,
             ElapsedText(row.ms), row.message);
    }
    table.flush();
    if (stopRequested && anyStopped) {
        return ExitCodeFor(UpdateResult::Stopped, cause);
    }
    if (allOk) {
        return kExitOk;
    }
    err_ << kSomeDeviceFailedText << '\n';
    err_.flush();
    return kExitSomeDeviceFailed;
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
    if (FileRejection why = FileRejection::None; !CheckUpdateFile(options.file, checked, &why)) {
        end.code = kExitFileNotReadable;
        end.result = UpdateResult::FileNotReadable;
        end.stage = UpdateStage::CheckFile;
        end.message = std::string(UpdateMessage(end.result));
        if (options.verbose) {
            end.text = std::string(kProgramPrefix) + std::string(FileRejectionText(why)) + '\n';
        }
        end.text += end.message + '\n';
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
    RunWorkers(system.programPath, argLists, display);
    const bool stopped = system.interruptRequested && system.interruptRequested();
    return display.Finish(stopped,
                          system.interruptCause ? system.interruptCause() : StopCause::Interrupt);
}

}  // namespace tolvex::cli
