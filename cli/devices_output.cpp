#include "cli/devices_output.h"

#include <algorithm>
#include <utility>

#include "cli/device_list.h"
#include "cli/exit_codes.h"
#include "update/results.h"

namespace tolvex::cli {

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

  protected:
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
        if (row.outcome == DeviceRow::Outcome::Running && !row.result) {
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
    std::vector<std::string> seen_;  // each device's line as of its last event
    std::size_t drawnLines_ = 0;
    std::vector<std::string> drawn_;
};

class DevicesJson final : public DevicesLog {
  public:
    using DevicesLog::DevicesLog;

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
                                               const std::vector<DeviceRow>& rows) {
    return std::make_unique<DevicesJson>(out, err, rows);
}

}  // namespace tolvex::cli
