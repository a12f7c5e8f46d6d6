#include "cli/run_output.h"

#include <utility>

#include "cli/exit_codes.h"

namespace tolvex::cli {

namespace {

class LogOutput : public RunOutput {
  public:
    LogOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    void Stage(const RunView& /*view*/) override {}
    void LabelText(RunLabel /*label*/, std::string_view text, const RunView& /*view*/) override {
        out_ << text << '\n';
        out_.flush();
    }
    void LabelShown(const RunView& /*view*/) override {}
    void Progress(const RunView& /*view*/) override {}
    void Error(std::string_view text, const RunView& /*view*/) override { ErrorLine(text); }
    void Note(std::string_view text, const RunView& /*view*/) override { ErrorLine(text); }
    void Diagnostic(std::string_view text, const RunView& /*view*/) override {
        out_.flush();
        // Multi-line texts keep the prefix on their first line only, so they read as one note.
        err_ << kProgramPrefix << text << '\n';
        err_.flush();
    }
    void UpdateReturned(const RunView& /*view*/) override {}
    void Outcome(UpdateResult result, int /*code*/, std::string_view message, bool boxShown,
                 const RunView& /*view*/) override {
        if (result == UpdateResult::Ok) {
            out_ << message << '\n';
            out_.flush();
        } else if (result == UpdateResult::Stopped || !boxShown) {
            ErrorLine(message);
        }
    }

  protected:
    void ErrorLine(std::string_view text) {
        out_.flush();
        err_ << text << '\n';
        err_.flush();
    }

    std::ostream& out_;
    std::ostream& err_;
};

class TerminalOutput final : public LogOutput {
  public:
    TerminalOutput(std::ostream& out, std::ostream& err, std::size_t width)
        : LogOutput(out, err), width_(width) {}

    void LabelText(RunLabel label, std::string_view /*text*/, const RunView& view) override {
        // A hidden label's new text changes nothing on screen until it is shown.
        if (label == RunLabel::Status ? view.line.statusVisible : view.line.estimateVisible) {
            Redraw(view);
        }
    }
    void LabelShown(const RunView& view) override { Redraw(view); }
    void Progress(const RunView& view) override {
        const bool firstReport = !sawTotal_ && view.line.totalBlocks != 0;
        sawTotal_ = sawTotal_ || view.line.totalBlocks != 0;
        // One redraw per whole percent keeps a fast transfer from flooding the terminal.
        if (firstReport ||
            ProgressPercent(view.line.blocksDone, view.line.totalBlocks) != drawnPercent_) {
            Redraw(view);
        }
    }
    void Error(std::string_view text, const RunView& view) override {
        EndLine();
        LogOutput::Error(text, view);
    }
    void Note(std::string_view text, const RunView& view) override {
        EndLine();
        LogOutput::Note(text, view);
    }
    void Diagnostic(std::string_view text, const RunView& view) override {
        const bool redraw = lineDrawn_;
        ClearLine();
        LogOutput::Diagnostic(text, view);
        if (redraw) {
            Redraw(view);
        }
    }
    void UpdateReturned(const RunView& /*view*/) override { EndLine(); }

  private:
    void Redraw(const RunView& view) {
        const std::string text = FormatProgressLine(view.line, width_);
        out_ << '\r' << text;
        if (drawnLength_ > text.size()) {
            out_ << std::string(drawnLength_ - text.size(), ' ');
        }
        out_.flush();
        drawnLength_ = text.size();
        drawnPercent_ = ProgressPercent(view.line.blocksDone, view.line.totalBlocks);
        lineDrawn_ = true;
    }
    void ClearLine() {
        if (!lineDrawn_) {
            return;
        }
        out_ << '\r' << std::string(drawnLength_, ' ') << '\r';
        out_.flush();
        drawnLength_ = 0;
        lineDrawn_ = false;
    }
    void EndLine() {
        if (!lineDrawn_) {
            return;
        }
        out_ << '\n';
        out_.flush();
        drawnLength_ = 0;
        lineDrawn_ = false;
    }

    std::size_t width_;
    bool lineDrawn_ = false;
    std::size_t drawnLength_ = 0;
    unsigned drawnPercent_ = 0;
    bool sawTotal_ = false;
};

class JsonOutput final : public RunOutput {
  public:
    JsonOutput(std::ostream& out, std::function<double()> seconds,
               std::chrono::milliseconds progressEvery)
        : out_(out),
          seconds_(std::move(seconds)),
          progressEvery_(std::chrono::duration<double>(progressEvery).count()) {}

    void Stage(const RunView& view) override { Emit(RunEventKind::Stage, {}, view); }
    void LabelText(RunLabel label, std::string_view text, const RunView& view) override {
        Emit(label == RunLabel::Status ? RunEventKind::Status : RunEventKind::Estimate, text, view);
    }
    void LabelShown(const RunView& /*view*/) override {}
    void Progress(const RunView& view) override {
        // As on a terminal, once per whole percent: at most 101 lines for a whole transfer;
        // and, when asked, no more often than progressEvery_, save the last block's.
        const unsigned percent = ProgressPercent(view.line.blocksDone, view.line.totalBlocks);
        if (progressEmitted_ && percent == emittedPercent_) {
            return;
        }
        const double now = seconds_();
        const bool last = view.line.blocksDone >= view.line.totalBlocks;
        if (progressEmitted_ && !last && now - emittedAt_ < progressEvery_) {
            return;
        }
        progressEmitted_ = true;
        emittedPercent_ = percent;
        emittedAt_ = now;
        Emit(RunEventKind::Progress, {}, view);
    }
    void Error(std::string_view text, const RunView& view) override {
        Emit(RunEventKind::Error, text, view);
    }
    void Note(std::string_view text, const RunView& view) override {
        Emit(RunEventKind::Message, text, view);
    }
    void Diagnostic(std::string_view text, const RunView& view) override {
        Emit(RunEventKind::Diagnostic, text, view);
    }
    void UpdateReturned(const RunView& /*view*/) override {}
    void Outcome(UpdateResult result, int code, std::string_view message, bool /*boxShown*/,
                 const RunView& view) override {
        RunEvent event = MakeEvent(RunEventKind::Result, message, view);
        event.result = result;
        event.code = code;
        event.sha256 = view.sha256;
        event.logError = view.logError;
        Write(event);
    }

  private:
    RunEvent MakeEvent(RunEventKind kind, std::string_view text, const RunView& view) const {
        RunEvent event;
        event.kind = kind;
        event.device = view.device;
        event.stage = view.stage;
        event.bytes = view.transfer.payloadBytes;
        event.seconds = seconds_();
        event.text = std::string(text);
        event.blocks = view.transfer.blocksDone;
        event.totalBlocks = view.transfer.totalBlocks;
        event.retries = view.transfer.retries;
        return event;
    }
    void Emit(RunEventKind kind, std::string_view text, const RunView& view) {
        Write(MakeEvent(kind, text, view));
    }
    void Write(const RunEvent& event) {
        out_ << FormatRunEvent(event) << '\n';
        out_.flush();
    }

    std::ostream& out_;
    std::function<double()> seconds_;
    double progressEvery_;  // seconds
    unsigned emittedPercent_ = 0;
    double emittedAt_ = 0;
    bool progressEmitted_ = false;
};

}  // namespace

std::unique_ptr<RunOutput> MakeLogOutput(std::ostream& out, std::ostream& err) {
    return std::make_unique<LogOutput>(out, err);
}

std::unique_ptr<RunOutput> MakeTerminalOutput(std::ostream& out, std::ostream& err,
                                              std::size_t width) {
    return std::make_unique<TerminalOutput>(out, err, width);
}

std::unique_ptr<RunOutput> MakeJsonOutput(std::ostream& out, std::function<double()> seconds,
                                          std::chrono::milliseconds progressEvery) {
    return std::make_unique<JsonOutput>(out, std::move(seconds), progressEvery);
}

int EndEarly(std::ostream& out, std::ostream& err, bool json, const EarlyEnd& end) {
    err << end.text;
    err.flush();
    if (json) {
        RunEvent event;
        event.stage = end.stage;
        event.kind = RunEventKind::Message;
        for (const std::string& note : end.notes) {
            event.text = note;
            out << FormatRunEvent(event) << '\n';
        }
        event.kind = RunEventKind::Result;
        event.result = end.result;
        event.outcome = end.outcome;
        event.code = end.code;
        event.text = end.message;
        out << FormatRunEvent(event) << '\n';
        out.flush();
    }
    return end.code;
}

}  // namespace tolvex::cli
