#include "app/window_logic.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "app/form_texts.h"
#include "app/text_tools.h"
#include "link/device_access.h"
#include "update/front_end.h"
#include "update/progress.h"

namespace tolvex::app {

namespace {

// The front end UpdateHardware runs against. It lives on the worker's stack and reaches the
// view only through the bridge, so a window closed mid-update is never touched.
class WindowFrontEnd final : public UpdateFrontEnd {
  public:
    WindowFrontEnd(UiBridge& bridge, WindowView& view, desktop::KeepAwake keepAwake)
        : bridge_(bridge), view_(view), awake_(std::move(keepAwake)) {}

    void SetStatusText(std::string_view text) override {
        bridge_.RunOnUi([&view = view_, text = Utf16(text)] { view.SetStatusText(text); });
    }
    void SetStatusVisible(bool visible) override {
        bridge_.RunOnUi([&view = view_, visible] { view.SetStatusVisible(visible); });
    }
    void SetEstimateText(std::string_view text) override {
        bridge_.RunOnUi([&view = view_, text = Utf16(text)] { view.SetEstimateText(text); });
    }
    void SetEstimateVisible(bool visible) override {
        bridge_.RunOnUi([&view = view_, visible] { view.SetEstimateVisible(visible); });
    }
    void ShowError(UpdateResult /*result*/, std::string_view message) override {
        // The taskbar shows the failure while its box is up, and nothing once it is gone.
        ShowTaskbar({TaskbarProgress::State::Error, taskbar_.percent});
        bridge_.RunOnUi([&view = view_, text = Utf16(message)] {
            view.ShowBox(BoxKind::Error, ErrorTitle, text);
        });
        ShowTaskbar({});
    }
    bool StopRequested() override { return bridge_.StopRequested(); }

    void OnStage(UpdateStage stage) override {
        awake_.OnStage(stage);
        if (stage == UpdateStage::Erase) {
            ShowTaskbar({TaskbarProgress::State::Indeterminate, 0});
        } else if (stage == UpdateStage::Transmit) {
            ShowTaskbar({TaskbarProgress::State::Normal, 0});
        }
        // The verify leaves the bar full.
    }
    void OnTransferProgress(const TransferProgress& progress) override {
        ShowTaskbar({TaskbarProgress::State::Normal,
                     ProgressPercent(progress.blocksDone, progress.totalBlocks)});
    }

    // UpdateHardware has returned: the computer may sleep, and the taskbar shows nothing.
    void UpdateReturned() {
        awake_.Release();
        ShowTaskbar({});
    }

  private:
    // Only changes reach the UI thread: at most one call per whole percent of the transfer.
    void ShowTaskbar(TaskbarProgress progress) {
        if (progress == taskbar_) {
            return;
        }
        taskbar_ = progress;
        bridge_.RunOnUi([&view = view_, progress] { view.SetTaskbarProgress(progress); });
    }

    UiBridge& bridge_;
    WindowView& view_;  // used only on the UI thread, inside RunOnUi
    desktop::AwakeDuringUpdate awake_;
    TaskbarProgress taskbar_;  // what the view was last told
};

// Whether `name` matches `pattern`: '*' stands for any run of characters, '?' for one; ASCII
// letters match either case, as the file dialogs of both platforms match their filters.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
    const auto folded = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::u16string_view::npos;  // the last '*' seen, and where it began
    std::size_t starAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            starAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || folded(pattern[p]) == folded(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;  // let the '*' take one more character
            n = ++starAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// A dropped item the dialog could have chosen: a file (not a folder, nothing missing) whose
// name one of the dialog filter's patterns shows.
bool IsChoosableFile(const std::u16string& path) {
    const std::u16string name = NamePart(path);
    bool shown = false;
    for (const FilterEntry& entry : FilterEntries(kDialogFilter)) {
        std::u16string_view patterns = entry.patterns;
        while (!shown && !patterns.empty()) {
            const std::size_t semicolon = std::min(patterns.find(u';'), patterns.size());
            shown = MatchesPattern(name, patterns.substr(0, semicolon));
            patterns.remove_prefix(std::min(semicolon + 1, patterns.size()));
        }
    }
    std::error_code error;
    return shown && std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

}  // namespace

WindowLogic::WindowLogic(WindowView& view, std::u16string fileName, UpdateOptions options)
    : view_(view),
      fileName_(std::move(fileName)),
      options_(std::move(options)),
      bridge_(std::make_shared<UiBridge>([&view] { view.WakeUiThread(); })) {
    // The window's updates reach the devices through the platform's driver library, else the
    // serial ports; its worker binds them as each update begins.
    if (!options_.access) {
        options_.access = MakeDeviceAccess({});
    }
}

WindowLogic::~WindowLogic() {
    WindowClosed();
    if (worker_.joinable()) {
        // Cut off from the view, a worker past the driver ends at once (it may be between its
        // last message to the view and its end); one still inside the driver after the grace
        // holds the bridge, not the view, and ends alone.
        if (bridge_->WaitForWorker(kWorkerGrace)) {
            worker_.join();
        } else {
            worker_.detach();
        }
    }
}

std::u16string WindowLogic::ShownName() const {
    return NamePart(fileName_);
}

void WindowLogic::FileSave1Execute() {
    if (updating_ || bridge_->IsClosed()) {
        return;
    }
    if (fileName_.empty()) {
        std::u16string chosen = fileName_;
        dialogOpen_ = true;
        const bool accepted = view_.ExecuteOpenDialog(kDialogTitle, kDialogFilter, chosen);
        dialogOpen_ = false;
        if (!accepted) {
            return;
        }
        ChooseFile(std::move(chosen));
    }
    StartUpdate();
}

void WindowLogic::ChooseFile(std::u16string fileName) {
    fileName_ = std::move(fileName);
    view_.ShowFileName(ShownName());
}

bool WindowLogic::TakesDrop(const std::vector<std::u16string>& items) const {
    return !updating_ && !dialogOpen_ && !bridge_->IsClosed() && items.size() == 1 &&
           IsChoosableFile(items.front());
}

bool WindowLogic::FilesDropped(const std::vector<std::u16string>& items) {
    if (!TakesDrop(items)) {
        return false;
    }
    ChooseFile(items.front());
    return true;
}

void WindowLogic::StartUpdate() {
    // The window may have closed while the dialog was open.
    if (bridge_->IsClosed()) {
        return;
    }
    if (worker_.joinable()) {
        worker_.join();  // the previous update has finished: the button was enabled again
    }
    // Disabled here on the UI thread, before the worker exists, so that a second click
    // already queued cannot start a second update.
    view_.SetButtonEnabled(false);
    updating_ = true;
    bridge_->WorkerStarted();
    // The core takes UTF-8 paths; on Windows it opens them as UTF-16 again, so a name outside
    // the ANSI code page survives.
    worker_ = std::thread(UpdateThread, bridge_, std::ref(view_), this, Utf8(fileName_), options_,
                          keepAwake_);
}

// The worker: one update. Everything it needs is its own (the logic may be gone before it
// ends); the view and the logic are reached only through the bridge, whose calls stop
// reaching them once the window has closed.
void WindowLogic::UpdateThread(std::shared_ptr<UiBridge> bridge, WindowView& view,
                               WindowLogic* logic, std::string path, UpdateOptions options,
                               desktop::KeepAwake keepAwake) {
    WindowFrontEnd frontEnd(*bridge, view, std::move(keepAwake));
    const UpdateResult result = UpdateHardware(path, frontEnd, options);
    frontEnd.UpdateReturned();
    if (result == UpdateResult::Ok) {
        bridge->RunOnUi([&view, text = Utf16(UpdateMessage(UpdateResult::Ok))] {
            view.ShowBox(BoxKind::Information, OkTitle, text);
        });
    }
    bridge->RunOnUi([logic, &view, result] {
        logic->updating_ = false;
        view.SetButtonEnabled(true);
        view.UpdateEnded(result);
    });
    bridge->WorkerFinished();
}

void WindowLogic::RunPending() {
    bridge_->RunPending();
}

void WindowLogic::WindowClosed() {
    bridge_->Close();
}

bool WindowLogic::UpdateRunning() const {
    return bridge_->WorkerRunning();
}

bool WindowLogic::WaitForUpdate(std::chrono::milliseconds limit) const {
    return bridge_->WaitForWorker(limit);
}

int EndAfterEventLoop(WindowLogic& logic, int code) {
    logic.WindowClosed();
    if (!logic.WaitForUpdate(kWorkerGrace)) {
        std::_Exit(code);
    }
    return code;
}

}  // namespace tolvex::app
