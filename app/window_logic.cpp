#include "app/window_logic.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "app/form_texts.h"
#include "app/text_tools.h"
#include "link/device_access.h"
#include "update/front_end.h"

namespace tolvex::app {

namespace {

// The front end UpdateHardware runs against. It lives on the worker's stack and reaches the
// view only through the bridge, so a window closed mid-update is never touched.
class WindowFrontEnd final : public UpdateFrontEnd {
  public:
    WindowFrontEnd(UiBridge& bridge, WindowView& view) : bridge_(bridge), view_(view) {}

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
        bridge_.RunOnUi([&view = view_, text = Utf16(message)] {
            view.ShowBox(BoxKind::Error, ErrorTitle, text);
        });
    }
    bool StopRequested() override { return bridge_.StopRequested(); }

  private:
    UiBridge& bridge_;
    WindowView& view_;  // used only on the UI thread, inside RunOnUi
};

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
        if (bridge_->WorkerRunning()) {
            // Still inside the driver: it holds the bridge, not the view, and ends alone.
            worker_.detach();
        } else {
            worker_.join();  // past its last shared step; returns at once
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
        if (!view_.ExecuteOpenDialog(kDialogTitle, kDialogFilter, fileName_)) {
            return;
        }
        view_.ShowFileName(ShownName());
    }
    StartUpdate();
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
    worker_ = std::thread(UpdateThread, bridge_, std::ref(view_), this, Utf8(fileName_), options_);
}

// The worker: one update. Everything it needs is its own (the logic may be gone before it
// ends); the view and the logic are reached only through the bridge, whose calls stop
// reaching them once the window has closed.
void WindowLogic::UpdateThread(std::shared_ptr<UiBridge> bridge, WindowView& view,
                               WindowLogic* logic, std::string path, UpdateOptions options) {
    WindowFrontEnd frontEnd(*bridge, view);
    const UpdateResult result = UpdateHardware(path, frontEnd, options);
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
