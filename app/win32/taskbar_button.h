// The update's progress on the window's taskbar button, through the shell's taskbar list
// (ITaskbarList3). The button belongs to the application window (see TApplication), so that is
// the window the progress is shown on. Windows creates the button after the window and says so
// with the registered message "TaskbarButtonCreated" (again whenever Explorer restarts); the
// taskbar list is only used after it. UI thread only.
#pragma once

#include <windows.h>
// After windows.h, which it needs; IUnknown.
#include <unknwn.h>

#include <functional>

#include "app/window_logic.h"

namespace tolvex::app::win32 {

// The shell's taskbar list as far as it is used here, in the vtable order Microsoft documents:
// IUnknown, then ITaskbarList (HrInit, AddTab, DeleteTab, ActivateTab, SetActiveAlt),
// ITaskbarList2 (MarkFullscreenWindow), and the first two methods of ITaskbarList3. The
// methods after those are never called, so not declared. A COM object is released, never
// deleted through its interface: the interface has no destructor of its own, virtual or not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TaskbarList3 : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL fullscreen) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed,
                                                       ULONGLONG total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, int flags) = 0;

  protected:
    ~TaskbarList3() = default;
};
#pragma GCC diagnostic pop

// SetProgressState's flags (TBPFLAG).
inline constexpr int kTbpfNoProgress = 0x0;
inline constexpr int kTbpfIndeterminate = 0x1;
inline constexpr int kTbpfNormal = 0x2;
inline constexpr int kTbpfError = 0x4;

// Makes a taskbar list with one reference for the caller, or returns null.
using TaskbarListFactory = std::function<TaskbarList3*()>;

class TaskbarButton {
  public:
    // `create` empty: the shell's CLSID_TaskbarList, on a single-threaded COM apartment this
    // object enters on the UI thread and leaves when it goes.
    explicit TaskbarButton(TaskbarListFactory create = {});
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The registered message "TaskbarButtonCreated".
    static UINT CreatedMessage();
    // On that message, for `window`'s button: gets a taskbar list (a new one after an Explorer
    // restart) and shows the progress of the moment on it.
    void ButtonCreated(HWND window);
    // Shows `progress`, once the button exists; until then it is only remembered. A failing
    // call changes nothing else: the taskbar never stands in an update's way.
    void Show(const TaskbarProgress& progress);
    // A taskbar list is in use (the button exists, and the shell gave one).
    bool HasList() const { return list_ != nullptr; }

  private:
    void Apply();
    void ReleaseList();

    TaskbarListFactory create_;
    bool comEntered_ = false;
    HWND window_ = nullptr;
    TaskbarList3* list_ = nullptr;
    TaskbarProgress progress_;
};

}  // namespace tolvex::app::win32
