// The main window's behaviour without a toolkit: the file from the first argument, the click
// (FileSave1Execute), the worker that runs one update per click (UpdateThread), carrying the
// worker's label changes and boxes to the UI thread while the worker waits, and what closing
// the window does. Each view (Qt, Win32) creates and draws the components and implements
// WindowView; everything else is here, and tested once through a fake view.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui_bridge.h"
#include "desktop/keep_awake.h"
#include "update/update_hardware.h"

namespace tolvex::app {

enum class BoxKind { Error, Information };

// What the window's taskbar button (Windows) or launcher entry (Linux) shows of an update:
// nothing while idle, the erase as activity without a measure, the transfer's whole percent,
// and the error state while a box reports a failure.
struct TaskbarProgress {
    enum class State { None, Indeterminate, Normal, Error };
    State state = State::None;
    unsigned percent = 0;  // 0-100: how far the transfer got (Normal, and Error after it)

    friend bool operator==(const TaskbarProgress&, const TaskbarProgress&) = default;
};

// What the logic needs of a window. Every call is made on the UI thread, except WakeUiThread.
class WindowView {
  public:
    virtual ~WindowView() = default;

    // SmtE: the name part of the chosen file.
    virtual void ShowFileName(std::u16string_view namePart) = 0;
    // SpeedButton1.
    virtual void SetButtonEnabled(bool enabled) = 0;
    // Sending: the status, drawn centred.
    virtual void SetStatusText(std::u16string_view text) = 0;
    virtual void SetStatusVisible(bool visible) = 0;
    // ToTheEnd: the time estimate.
    virtual void SetEstimateText(std::u16string_view text) = 0;
    virtual void SetEstimateVisible(bool visible) = 0;
    // A modal box with one OK button and the kind's icon; returns when it is dismissed, or
    // when the window closes meanwhile (the box goes with the window).
    virtual void ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) = 0;
    // OpenDialog, modal: true with `fileName` set to the chosen file, false when cancelled
    // (`fileName` unchanged). `filter` is "Description|patterns" pairs.
    virtual bool ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                                   std::u16string& fileName) = 0;
    // Any thread: have the UI thread call WindowLogic::RunPending soon. Must not block; is
    // never called once WindowLogic::WindowClosed has returned.
    virtual void WakeUiThread() = 0;
    // Once per update, after the button is enabled again.
    virtual void UpdateEnded(UpdateResult /*result*/) {}
    // The taskbar button or launcher entry; called only when what it shows changes.
    virtual void SetTaskbarProgress(const TaskbarProgress& /*progress*/) {}
};

class WindowLogic {
  public:
    // `fileName`: the first command-line argument, or empty when there is none. `options`
    // choose the device and how it is reached (an empty access: the platform's driver
    // library, else the serial ports).
    WindowLogic(WindowView& view, std::u16string fileName, UpdateOptions options = {});
    // Lets a running worker go (it can no longer reach the view) without waiting for it.
    ~WindowLogic();
    WindowLogic(const WindowLogic&) = delete;
    WindowLogic& operator=(const WindowLogic&) = delete;

    // UI thread, before the first click: how the computer is kept awake while an update runs
    // (asked on the worker when the update begins to connect). Unset: nothing is asked.
    void KeepAwakeWith(desktop::KeepAwake keepAwake) { keepAwake_ = std::move(keepAwake); }

    // OpenDialog's file name: the update file once one is known.
    const std::u16string& FileName() const { return fileName_; }
    // What SmtE shows for it.
    std::u16string ShownName() const;

    // The click on SpeedButton1: with a known file the update starts at once; without one the
    // dialog asks, and a cancel does nothing more. Ignored while an update runs.
    void FileSave1Execute();
    // Items dragged over the window: whether dropping them would choose a file. One entry per
    // item: its path, or empty for an item that is not a local file.
    bool TakesDrop(const std::vector<std::u16string>& items) const;
    // Items dropped on the window. Exactly one file whose name the dialog's filter shows (not
    // a folder) becomes the update file, the same change as a choice in the dialog: SmtE shows
    // its name part and the next click updates with it. Anything else, and any drop while an
    // update runs or the dialog is open, is ignored without a box. True when it was taken.
    bool FilesDropped(const std::vector<std::u16string>& items);

    // UI thread, after WakeUiThread: runs the worker's waiting window calls.
    void RunPending();
    // The window is closing: the transfer stops after its current block, an open box counts
    // as dismissed, and nothing of the worker reaches the view any more. Idempotent.
    void WindowClosed();

    // UI thread: from the click that started an update until the button is enabled again.
    bool Updating() const { return updating_; }
    // True from the click that started an update until its worker has finished.
    bool UpdateRunning() const;
    // Blocks the caller up to `limit` for a running update to end; true when none runs.
    bool WaitForUpdate(std::chrono::milliseconds limit) const;

  private:
    // The dialog's choice or a dropped file becomes the update file.
    void ChooseFile(std::u16string fileName);
    void StartUpdate();
    static void UpdateThread(std::shared_ptr<UiBridge> bridge, WindowView& view, WindowLogic* logic,
                             std::string path, UpdateOptions options, desktop::KeepAwake keepAwake);

    WindowView& view_;
    std::u16string fileName_;
    UpdateOptions options_;
    desktop::KeepAwake keepAwake_;
    std::shared_ptr<UiBridge> bridge_;
    std::thread worker_;
    bool updating_ = false;    // UI thread
    bool dialogOpen_ = false;  // UI thread: OpenDialog is being shown
};

// How long the program waits, after the window has closed, for an update to wind down.
inline constexpr std::chrono::milliseconds kWorkerGrace{2000};

// UI thread, once the event loop has ended (the window is closed): lets the update go and
// returns `code` when it has ended within kWorkerGrace. A worker still inside a driver call
// then (a long time-out, a hung driver) is not waited for: the process ends here with `code`,
// without running destructors under the worker's feet, and the system closes the device, the
// file and the library.
int EndAfterEventLoop(WindowLogic& logic, int code);

}  // namespace tolvex::app
