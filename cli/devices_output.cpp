#include "cli/devices_output.h"

#include <algorithm>
#include <utility>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "update/results.h"

namespace tolvex::cli {

namespace {

bool IsStopCode(int code) {
    return code == kExitHangUp || code == kExitInterrupted || code == kExitTerminated;
}

}  // namespace

bool ReadWorkerLine(DeviceRow& row, std::string_view& line, RunEvent& event) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);  // a Windows worker's line end
    }
    if (!ParseRunEvent(line, event)) {
        return false;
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
        case RunEventKind::DeviceArrived:
        case RunEventKind::DeviceLeft:
            break;
    }
    return true;
}

void EndRow(DeviceRow& row, const WorkerEnd& end, std::uint32_t ms) {
    row.ms = ms;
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
        row.outcome = IsStopCode(end.code) || end.byStopSignal ? DeviceRow::Outcome::Stopped
                                                               : DeviceRow::Outcome::Failed;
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
}

std::string_view OutcomeWord(DeviceRow::Outcome outcome) {
    switch (outcome) {
        case DeviceRow::Outcome::Ok:
            return "ok";
        case DeviceRow::Outcome::Stopped:
            return "stopped";
        case DeviceRow::Outcome::Running:
        case DeviceRow::Outcome::Failed:
            break;
    }
    return "failed";
}

ResultLine ResultLineOf(const DeviceRow& row) {
    return ResultLine{row.label, row.device.serialNumber, row.outcome, row.ms, row.message};
}

void WriteResultTable(std::ostream& table, const std::vector<ResultLine>& lines) {
    std::size_t deviceWidth = 6;
    std::size_t serialWidth = 6;
    std::size_t timeWidth = 4;
    for (const ResultLine& line : lines) {
        deviceWidth = std::max(deviceWidth, line.device.size());
        serialWidth = std::max(serialWidth, line.serial.size());
        timeWidth = std::max(timeWidth, ElapsedText(line.ms).size());
    }
    const auto write = [&](const std::string& device, const std::string& serial,
                           std::string_view result, const std::string& time,
                           const std::string& message) {
        table << Padded(device, deviceWidth) << "  " << Padded(serial, serialWidth) << "  "
              << Padded(std::string(result), 7) << "  " << Padded(time, timeWidth) << "  "
              << message << '\n';
    };
    table << '\n';
    write("Device", "Serial", "Result", "Time", "Message");
    for (const ResultLine& line : lines) {
        write(line.device, line.serial.empty() ? "-" : line.serial, OutcomeWord(line.outcome),
              ElapsedText(line.ms), line.message);
    }
    table.flush();
}

int ResultsExitCode(std::ostream& err, bool stopRequested, StopCause cause, bool anyStopped,
                    bool allOk) {
    if (stopRequested && anyStopped) {
        return ExitCodeFor(UpdateResult::Stopped, cause);
    }
    if (allOk) {
        return kExitOk;
    }
    err << kSomeDeviceFailedText << '\n';
    err.flush();
    return kExitSomeDeviceFailed;
}

namespace {

class DevicesLog : public DevicesOutput {
  public:
    DevicesLog(std::ostream& out, std::ostream& err, const std::vector<DeviceRow>& rows)
        : out_(out), err_(err), rows_(rows) {}

    void Words(std::size_t row, std::string_view line) override { Text(row, err_, line); }
    void Event(std::size_t row, const RunEvent& event, std::string_view /*line*/) override {
        switch (event.kind) {
            case RunEventKind::Status:
            case RunEventKind::Estimate:
                Text(row, out_, event.text);
                break;
            case RunEventKind::Result:
                if (event.result == UpdateResult::Ok) {
                    Text(row, out_, event.text);
                } else if (event.result == UpdateResult::Stopped || !rows_[row].errorShown) {
                    Text(row, err_, event.text);
                }
                break;
            default:
                Notes(row, event);
                break;
        }
    }
    void Ended(std::size_t row) override { Unreported(row); }
    std::ostream& Table() override { return out_; }
    void Arrived(std::size_t row, const DeviceInfo& board) override {
        Text(row, out_, "board " + BoardName(board) + " plugged in");
    }
    void Left(std::size_t row, const DeviceInfo& board) override {
        Text(row, out_, "board " + BoardName(board) + " taken out");
    }
    void Note(std::string_view text) override {
        out_.flush();
        err_ << text << '\n';
        err_.flush();
    }
    void Heading(std::string_view /*text*/) override {}

  protected:
    static std::string BoardName(const DeviceInfo& board) {
        return board.serialNumber.empty() ? "(no serial number)" : board.serialNumber;
    }

    // What a worker says beside its progress: diagnostics, notes, its error.
    void Notes(std::size_t row, const RunEvent& event) {
        switch (event.kind) {
            case RunEventKind::Diagnostic:
                Text(row, err_, std::string(kProgramPrefix) + event.text);
                break;
            case RunEventKind::Message:
            case RunEventKind::Error:
                Text(row, err_, event.text);
                break;
            default:
                break;
        }
    }
    // A worker that ended without its result: the outcome's words stand in for it.
    void Unreported(std::size_t row) {
        if (!rows_[row].result) {
            Text(row, err_, rows_[row].message);
        }
    }
    virtual void Text(std::size_t row, std::ostream& stream, std::string_view text) {
        stream << '[' << rows_[row].label << "] " << text << '\n';
        stream.flush();
    }

    std::ostream& out_;
    std::ostream& err_;
    const std::vector<DeviceRow>& rows_;
};

class DevicesTerminal final : public DevicesLog {
  public:
    DevicesTerminal(std::ostream& out, std::ostream& err, const std::vector<DeviceRow>& rows,
                    std::size_t width)
        : DevicesLog(out, err, rows), width_(width == 0 ? kAssumedTerminalWidth : width) {
        for (const DeviceRow& row : rows_) {
            seen_.push_back(RowLine(row));
        }
    }

    void Event(std::size_t row, const RunEvent& event, std::string_view /*line*/) override {
        Notes(row, event);
        // Drawn again only when the event changed what the device's line shows (a row added
        // after the sink was made has shown nothing yet).
        seen_.resize(std::max(seen_.size(), rows_.size()));
        std::string line = RowLine(rows_[row]);
        if (line != seen_[row]) {
            seen_[row] = std::move(line);
            DrawBlock();
        }
    }
    void Ended(std::size_t /*row*/) override { DrawBlock(); }
    void Arrived(std::size_t /*row*/, const DeviceInfo& /*board*/) override { DrawBlock(); }
    void Left(std::size_t /*row*/, const DeviceInfo& /*board*/) override { DrawBlock(); }
    void Note(std::string_view text) override {
        const bool redraw = drawnLines_ > 0;
        ClearBlock();
        DevicesLog::Note(text);
        if (redraw) {
            DrawBlock();
        }
    }
    void Heading(std::string_view text) override {
        if (text != heading_) {
            heading_ = text;
            DrawBlock();
        }
    }

  private:
    void Text(std::size_t row, std::ostream& stream, std::string_view text) override {
        const bool redraw = drawnLines_ > 0;
        ClearBlock();
        DevicesLog::Text(row, stream, text);
        if (redraw) {
            DrawBlock();
        }
    }

    std::string RowLine(const DeviceRow& row) const {
        std::size_t labelWidth = 0;
        for (const DeviceRow& each : rows_) {
            labelWidth = std::max(labelWidth, each.label.size());
        }
        const std::string label = Padded(row.label, labelWidth) + "  ";
        if (width_ <= label.size() + 1) {
            return row.label.substr(0, width_ > 1 ? width_ - 1 : 0);
        }
        std::string text;
        if (!row.summary.empty()) {
            text = row.summary;
            text.resize(std::min(text.size(), width_ - label.size() - 1));
        } else if (row.outcome == DeviceRow::Outcome::Running && !row.result) {
            text = FormatProgressLine(row.line, width_ - label.size());
        } else {
            text = row.result && row.outcome == DeviceRow::Outcome::Running ? row.result->text
                                                                            : row.message;
            text.resize(std::min(text.size(), width_ - label.size() - 1));
        }
        return label + text;
    }

    void DrawBlock() {
        std::vector<std::string> lines;
        if (!heading_.empty()) {
            lines.push_back(heading_.substr(0, width_ - 1));
        }
        for (const DeviceRow& row : rows_) {
            lines.push_back(RowLine(row));
        }
        if (drawnLines_ == lines.size() && lines == drawn_) {
            return;
        }
        std::string text;
        if (drawnLines_ > 0) {
            text += "\x1b[" + std::to_string(drawnLines_) + "A";
        }
        for (const std::string& line : lines) {
            text += "\r" + line + "\x1b[K\n";
        }
        out_ << text;
        out_.flush();
        drawnLines_ = lines.size();
        drawn_ = std::move(lines);
    }

    void ClearBlock() {
        if (drawnLines_ == 0) {
            return;
        }
        out_ << "\x1b[" << drawnLines_ << "A\r\x1b[J";
        out_.flush();
        drawnLines_ = 0;
        drawn_.clear();
    }

    std::size_t width_;
    std::string heading_;
    std::vector<std::string> seen_;  // each device's line as of its last event
    std::size_t drawnLines_ = 0;
    std::vector<std::string> drawn_;
};

class DevicesJson final : public DevicesLog {
  public:
    DevicesJson(std::ostream& out, std::ostream& err, const std::vector<DeviceRow>& rows,
                std::function<double()> seconds)
        : DevicesLog(out, err, rows), seconds_(std::move(seconds)) {}

    void Event(std::size_t /*row*/, const RunEvent& /*event*/, std::string_view line) override {
        out_ << line << '\n';
        out_.flush();
    }
    void Ended(std::size_t row) override {
        DevicesLog::Ended(row);
        const DeviceRow& ended = rows_[row];
        if (ended.result) {
            return;
        }
        RunEvent event;
        event.kind = RunEventKind::Result;
        event.device = ended.device;
        event.stage = ended.stage;
        event.seconds = static_cast<double>(ended.ms) / 1000.0;
        if (ended.outcome == DeviceRow::Outcome::Stopped) {
            event.result = UpdateResult::Stopped;
        } else {
            event.outcome = kWorkerFailedOutcome;
        }
        event.code = ended.code;
        event.text = ended.message;
        out_ << FormatRunEvent(event) << '\n';
        out_.flush();
    }
    std::ostream& Table() override { return err_; }
    void Arrived(std::size_t /*row*/, const DeviceInfo& board) override {
        Board(RunEventKind::DeviceArrived, board);
    }
    void Left(std::size_t /*row*/, const DeviceInfo& board) override {
        Board(RunEventKind::DeviceLeft, board);
    }

  private:
    void Board(RunEventKind kind, const DeviceInfo& board) {
        RunEvent event;
        event.kind = kind;
        event.device = board;
        event.stage.reset();
        event.seconds = seconds_ ? seconds_() : 0.0;
        out_ << FormatRunEvent(event) << '\n';
        out_.flush();
    }

    std::function<double()> seconds_;
};

}  // namespace

std::unique_ptr<DevicesOutput> MakeDevicesLog(std::ostream& out, std::ostream& err,
                                              const std::vector<DeviceRow>& rows) {
    return std::make_unique<DevicesLog>(out, err, rows);
}

std::unique_ptr<DevicesOutput> MakeDevicesTerminal(std::ostream& out, std::ostream& err,
                                                   const std::vector<DeviceRow>& rows,
                                                   std::size_t width) {
    return std::make_unique<DevicesTerminal>(out, err, rows, width);
}

std::unique_ptr<DevicesOutput> MakeDevicesJson(std::ostream& out, std::ostream& err,
                                               const std::vector<DeviceRow>& rows,
                                               std::function<double()> seconds) {
    return std::make_unique<DevicesJson>(out, err, rows, std::move(seconds));
}

}  // namespace tolvex::cli
