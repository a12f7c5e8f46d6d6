// The main window's Win32 view: creates and draws the components and carries out what the
// window logic asks of it. Lives on the UI thread; the logic's worker reaches it only through
// WakeUiThread (a posted message).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/form_design.h"
#include "app/win32/accessible.h"
#include "app/win32/components.h"
#include "app/win32/dpi.h"
#include "app/win32/picture.h"
#include "app/win32/taskbar_button.h"
#include "app/window_logic.h"
#include "update/update_hardware.h"

namespace tolvex::app::win32 {

// The application object's window: invisible (no size), titled with the application's title,
// and the owner of the main window, so that the taskbar shows the application's title while
// the main window keeps its own caption. Minimising the main window minimises it; restoring
// it from the taskbar brings the main window back.
class TApplication {
  public:
    explicit TApplication(HINSTANCE instance);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    HINSTANCE Instance() const { return instance_; }
    HWND Handle() const { return window_; }
    void SetMainForm(HWND form) { mainForm_ = form; }
    // The application's taskbar button, where an update's progress shows.
    TaskbarButton& Taskbar() { return taskbar_; }
    // The event loop, until the main window has closed; returns the exit code.
    int Run();

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    TaskbarButton taskbar_;  // before the window, whose button it shows on
    HWND window_ = nullptr;
    HWND mainForm_ = nullptr;
};

// OpenDialog's kind: the dialog's settings and the chosen file; Execute shows it.
struct TOpenDialog {
    std::wstring FileName;
    std::wstring Title;
    std::wstring Filter;  // "Description|patterns" pairs

    // Modal over `owner`: true with FileName set to the chosen file, false when cancelled.
    bool Execute(HWND owner);
};

class TSDIAppForm final : public WindowView {
    // COM on the UI thread while the window lives: its answers to screen readers need it.
    ComApartment com_;

  public:
    // `fileName`: the first command-line argument, or empty when there is none. `options`
    // binds the driver (empty: the platform's driver library). Creates the window hidden.
    TSDIAppForm(TApplication& application, std::u16string fileName, UpdateOptions options = {});
    ~TSDIAppForm() override;
    TSDIAppForm(const TSDIAppForm&) = delete;
    TSDIAppForm& operator=(const TSDIAppForm&) = delete;

    // The components, in their declaration order (also their stacking order: later on top).
    TOpenDialog OpenDialog;
    HWND Sending = nullptr;
    HWND Label1 = nullptr;
    HWND SmtE = nullptr;
    TBevel Bevel2;
    HWND ToTheEnd = nullptr;
    TImage Image1;
    HWND Label2 = nullptr;
    TSpeedButton SpeedButton1;

    HWND Handle() const { return window_; }
    UINT Dpi() const { return dpi_; }
    // Centred on the primary screen.
    void Show(int showCommand);
    // The click on SpeedButton1.
    void FileSave1Execute() { logic_->FileSave1Execute(); }
    WindowLogic& Logic() { return *logic_; }

    // WindowView.
    void ShowFileName(std::u16string_view namePart) override;
    void SetButtonEnabled(bool enabled) override;
    void SetStatusText(std::u16string_view text) override;
    void SetStatusVisible(bool visible) override;
    void SetEstimateText(std::u16string_view text) override;
    void SetEstimateVisible(bool visible) override;
    // MessageBoxW with the error (0x10) or information (0x40) icon and one OK button.
    void ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) override;
    bool ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                           std::u16string& fileName) override;
    void WakeUiThread() override;
    // On the application's taskbar button.
    void SetTaskbarProgress(const TaskbarProgress& progress) override;

  private:
    friend LRESULT CALLBACK OwnedWindowProcedure<TSDIAppForm, EnableNonClientScaling>(HWND, UINT,
                                                                                      WPARAM,
                                                                                      LPARAM);
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
    // The session ends (log-off, shut-down) and the process with it once WM_ENDSESSION
    // returns: closes as WM_CLOSE does, and returns once the update has stopped and released
    // the device, or after kEndSessionHold.
    void EndWithSession();

    HWND CreateStatic(const Component& design, DWORD style);
    // Fonts, pictures, icons and every component's place for `dpi`.
    void ApplyDpi(UINT dpi);
    // The window's size for the client area at dpi_.
    SIZE WindowSize() const;
    // Moves the window there, sized for exactly the client area at dpi_.
    void PlaceWindow(int left, int top);
    void FitSmtE();
    HFONT FontFor(const Component& design) const;
    void DrawSmtE(const DRAWITEMSTRUCT& item) const;

    TApplication& application_;
    HWND window_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    std::vector<HFONT> fonts_;  // owned; one per component with text, in table order
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    Pixels logo_;   // at 96 DPI
    Pixels glyph_;  // at 96 DPI
    std::unique_ptr<WindowLogic> logic_;
};

}  // namespace tolvex::app::win32
