#include "app/win32/sdi_app_form.h"

#include <commdlg.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <utility>

#include "app/form_texts.h"
#include "app/text_tools.h"
#include "app/win32/dpi.h"
#include "app/win32/dropped_files.h"
#include "app/win32/resource_ids.h"
#include "os/wide_win32.h"

namespace tolvex::app::win32 {
namespace {

// Posted by the worker's wake: run the window calls it waits for.
constexpr UINT kRunPending = WM_APP + 1;

// How long the end of the session may wait for the update to stop. The system ends the process
// once WM_ENDSESSION returns, and gives up waiting for it after about five seconds; the update
// stops at the erase's next keep-alive or after the current block, well within that.
constexpr std::chrono::milliseconds kEndSessionHold{4500};

// Exactly the flags of the two boxes: stop icon, one OK button; information icon, one button.
constexpr UINT kErrorBoxFlags = MB_OK | MB_ICONERROR;
constexpr UINT kInformationBoxFlags = MB_OK | MB_ICONINFORMATION;
static_assert(kErrorBoxFlags == 0x10 && kInformationBoxFlags == 0x40);

// A fixed single border with a system menu and a minimise button, no maximise button.
constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_WINDOWEDGE;

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The system colour of a shade; the form's own colour is black, whatever the system's.
constexpr int kFormBlack = -1;
int SystemColourOf(Shade shade) {
    switch (shade) {
        case Shade::FormColour:
            return kFormBlack;
        case Shade::Window:
            return COLOR_WINDOW;
        case Shade::WindowText:
            return COLOR_WINDOWTEXT;
        case Shade::BtnText:
            return COLOR_BTNTEXT;
        case Shade::BtnFace:
            break;
    }
    return COLOR_BTNFACE;
}

COLORREF ColourOf(Shade shade) {
    const int index = SystemColourOf(shade);
    return index == kFormBlack ? RGB(0, 0, 0) : GetSysColor(index);
}

HBRUSH BrushOf(Shade shade) {
    const int index = SystemColourOf(shade);
    return index == kFormBlack ? static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))
                               : GetSysColorBrush(index);
}

// A label's style: its alignment, on one line, '&' drawn as it is.
DWORD LabelStyle(Align align) {
    switch (align) {
        case Align::Left:
            return SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        case Align::Centre:
            return SS_CENTER | SS_NOPREFIX;
        case Align::Right:
            break;
    }
    return SS_RIGHT | SS_NOPREFIX;
}

const Component* DesignOfId(int id) {
    for (const Component& component : kComponents) {
        if (component.id == id) {
            return &component;
        }
    }
    return nullptr;
}

// The size of `text` in `font`, on one line, '&' drawn as it is.
SIZE TextSize(HWND window, HFONT font, const std::wstring& text) {
    const HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, font);
    RECT rect{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return {rect.right, rect.bottom};
}

HICON LoadMainIcon(HINSTANCE instance, int side) {
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(TOLVEX_ICON_MAIN), IMAGE_ICON, side, side, 0));
}

// A window class of ours, registered once.
void RegisterOnce(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    if (GetClassInfoExW(instance, name, &kind) != 0) {
        return;
    }
    kind = {};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = procedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = BrushOf(Shade::FormColour);
    kind.hIcon = LoadMainIcon(instance, GetSystemMetrics(SM_CXICON));
    kind.hIconSm = LoadMainIcon(instance, GetSystemMetrics(SM_CXSMICON));
    kind.lpszClassName = name;
    RegisterClassExW(&kind);
}

}  // namespace

// --- TApplication -------------------------------------------------------------------------

TApplication::TApplication(HINSTANCE instance) : instance_(instance) {
    RegisterOnce(instance_, L"TApplication", Procedure);
    // No size, in the middle of the screen: only its taskbar button shows.
    window_ = CreateWindowExW(0, L"TApplication", Wide(kApplicationTitle).c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              0, 0, nullptr, nullptr, instance_, this);
}

TApplication::~TApplication() {
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

int TApplication::Run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}

LRESULT CALLBACK TApplication::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TApplication* self = OwnerOf<TApplication>(window, message, lParam);
    const HWND form = self != nullptr ? self->mainForm_ : nullptr;
    if (message == TaskbarButton::CreatedMessage() && self != nullptr) {
        self->taskbar_.ButtonCreated(window);
        return 0;
    }
    switch (message) {
        case WM_CLOSE:  // the taskbar button's "Close window"
            if (form != nullptr) {
                SendMessageW(form, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_ENDSESSION:
            // The main window stops the update before this window lets the session end.
            if (form != nullptr) {
                SendMessageW(form, WM_ENDSESSION, wParam, lParam);
            }
            return 0;
        case WM_SETFOCUS:
            // Activated from the taskbar: the focus belongs to the main window, or to the box
            // it has open.
            if (form != nullptr && IsWindowVisible(form) != 0) {
                const HWND popup = GetLastActivePopup(form);
                SetFocus(popup != nullptr && IsWindowEnabled(popup) != 0 ? popup : form);
            }
            return 0;
        case WM_NCDESTROY:
            if (self != nullptr) {
                self->window_ = nullptr;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// --- TOpenDialog --------------------------------------------------------------------------

bool TOpenDialog::Execute(HWND owner) {
    // "Description\0patterns\0...\0\0"
    std::wstring filter;
    for (const FilterEntry& entry : FilterEntries(Utf16Of(Filter))) {
        filter += Wide(entry.description) + L'\0' + Wide(entry.patterns) + L'\0';
    }
    filter += L'\0';
    std::wstring file(32768, L'\0');  // room for long paths
    std::copy_n(FileName.begin(), std::min(FileName.size(), file.size() - 1), file.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = Title.c_str();
    // No read-only box; only an existing file; the current folder stays as it was.
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER |
                   OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&dialog) == 0) {
        return false;
    }
    FileName = file.c_str();
    return true;
}

// --- TSDIAppForm --------------------------------------------------------------------------

TSDIAppForm::TSDIAppForm(TApplication& application, std::u16string fileName, UpdateOptions options)
    : application_(application) {
    const HINSTANCE instance = application_.Instance();
    RegisterOnce(instance, L"TSDIAppForm",
                 OwnedWindowProcedure<TSDIAppForm, EnableNonClientScaling>);
    // Created hidden on the primary screen, where Show centres it: its DPI is that screen's.
    window_ =
        CreateWindowExW(kFormExStyle, L"TSDIAppForm", Wide(kWindowCaption).c_str(), kFormStyle, 0,
                        0, 0, 0, application_.Handle(), nullptr, instance, this);
    dpi_ = DpiOf(window_);
    logo_ = Picture::LoadBitmapResource(instance, TOLVEX_BITMAP_LOGO, false);
    glyph_ = Picture::LoadBitmapResource(instance, TOLVEX_BITMAP_BUTTON, true);

    // In declaration order; every label draws its text as it is ('&' too).
    Sending = CreateStatic(SendingDesign, LabelStyle(SendingDesign.align));
    Label1 = CreateStatic(Label1Design, LabelStyle(Label1Design.align));
    // SmtE draws itself (WM_DRAWITEM): right-justified, the start of a long name giving way.
    SmtE = CreateStatic(SmtEDesign, SS_OWNERDRAW);
    Bevel2.Create(instance, window_, Bevel2Design.id, L"");
    ToTheEnd = CreateStatic(ToTheEndDesign, LabelStyle(ToTheEndDesign.align));
    Image1.Create(instance, window_, Image1Design.id, L"");
    Label2 = CreateStatic(Label2Design, LabelStyle(Label2Design.align));
    SpeedButton1.Create(instance, window_, SpeedButton1Design.id,
                        Wide(SpeedButton1Design.designText).c_str());
    // What screen readers read: names, roles, states (the button's, the labels').
    for (const auto& [control, design] :
         {std::pair{Sending, &SendingDesign}, std::pair{Label1, &Label1Design},
          std::pair{SmtE, &SmtEDesign}, std::pair{ToTheEnd, &ToTheEndDesign},
          std::pair{Label2, &Label2Design},
          std::pair{SpeedButton1.Handle(), &SpeedButton1Design}}) {
        AnswerScreenReaders(control, *design);
    }
    // Later components lie on top (a new child window starts at the bottom).
    for (const HWND child : {Sending, Label1, SmtE, Bevel2.Handle(), ToTheEnd, Image1.Handle(),
                             Label2, SpeedButton1.Handle()}) {
        SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // The command line's file, if any; its name part replaces the design text.
    logic_ = std::make_unique<WindowLogic>(*this, std::move(fileName), std::move(options));
    OpenDialog.FileName = Wide(logic_->FileName());
    ApplyDpi(dpi_);
    ShowFileName(logic_->ShownName());
    // A file dropped on the window chooses it, as the dialog would (WM_DROPFILES).
    DragAcceptFiles(window_, TRUE);
    application_.SetMainForm(window_);
}

TSDIAppForm::~TSDIAppForm() {
    if (logic_) {
        logic_->WindowClosed();
    }
    if (window_ != nullptr) {
        DestroyWindow(window_);  // the children go with it, before the components' objects
    }
    for (const HFONT font : fonts_) {
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    for (const HICON icon : {bigIcon_, smallIcon_}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

HWND TSDIAppForm::CreateStatic(const Component& design, DWORD style) {
    return CreateWindowExW(
        0, L"STATIC", Wide(design.designText).c_str(),
        WS_CHILD | WS_CLIPSIBLINGS | style | (design.visibleAtStart ? WS_VISIBLE : 0), 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(design.id)), application_.Instance(),
        nullptr);
}

HFONT TSDIAppForm::FontFor(const Component& design) const {
    const auto index = static_cast<std::size_t>(&design - kComponents);
    return index < fonts_.size() ? fonts_[index] : nullptr;
}

SIZE TSDIAppForm::WindowSize() const {
    const RECT client{0, 0, Scaled(kClientWidth, dpi_), Scaled(kClientHeight, dpi_)};
    const RECT window = WindowRectFor(client, kFormStyle, kFormExStyle, dpi_);
    return {window.right - window.left, window.bottom - window.top};
}

void TSDIAppForm::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    std::vector<HFONT> fonts;
    for (const Component& design : kComponents) {
        fonts.push_back(design.fontHeight == 0
                            ? nullptr
                            : CreateFontW(-Scaled(design.fontHeight, dpi), 0, 0, 0,
                                          design.bold ? FW_BOLD : FW_NORMAL, design.italic, FALSE,
                                          FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                          DEFAULT_PITCH | FF_SWISS, Wide(kFontFace).c_str()));
    }
    std::swap(fonts, fonts_);

    const auto place = [dpi](HWND control, const Bounds& b, int width, int height) {
        SetWindowPos(control, nullptr, Scaled(b.left, dpi), Scaled(b.top, dpi), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    for (const auto& [control, design] :
         {std::pair{Sending, &SendingDesign}, std::pair{Label1, &Label1Design},
          std::pair{ToTheEnd, &ToTheEndDesign}, std::pair{Label2, &Label2Design}}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*design)), FALSE);
        int width = Scaled(design->bounds.width, dpi);
        int height = Scaled(design->bounds.height, dpi);
        if (design->autoSize) {
            // Never smaller than designed, never cutting or wrapping the text.
            const SIZE text = TextSize(control, FontFor(*design), WindowText(control));
            width = std::max<int>(width, text.cx);
            height = std::max<int>(height, text.cy);
        }
        place(control, design->bounds, width, height);
    }
    FitSmtE();
    place(Bevel2.Handle(), Bevel2Design.bounds, Scaled(Bevel2Design.bounds.width, dpi),
          Scaled(Bevel2Design.bounds.height, dpi));
    place(Image1.Handle(), Image1Design.bounds, Scaled(Image1Design.bounds.width, dpi),
          Scaled(Image1Design.bounds.height, dpi));
    Image1.SetPicture(Resampled(logo_, Scaled(logo_.width, dpi), Scaled(logo_.height, dpi)));
    place(SpeedButton1.Handle(), SpeedButton1Design.bounds,
          Scaled(SpeedButton1Design.bounds.width, dpi),
          Scaled(SpeedButton1Design.bounds.height, dpi));
    SpeedButton1.SetFont(FontFor(SpeedButton1Design));
    SpeedButton1.SetSpacing(Scaled(kGlyphSpacing, dpi));
    SpeedButton1.SetGlyph(Resampled(glyph_, Scaled(glyph_.width, dpi), Scaled(glyph_.height, dpi)));

    // The icons at this DPI's sizes, for the caption and the taskbar.
    const HICON big = LoadMainIcon(application_.Instance(), SystemMetric(SM_CXICON, dpi));
    const HICON small = LoadMainIcon(application_.Instance(), SystemMetric(SM_CXSMICON, dpi));
    for (const HWND window : {window_, application_.Handle()}) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
    for (const HICON icon : {std::exchange(bigIcon_, big), std::exchange(smallIcon_, small)}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
    for (const HFONT font : fonts) {
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TSDIAppForm::FitSmtE() {
    // As wide as its text, up to the room left of the client area's edge (a longer name shows
    // its end, see DrawSmtE).
    const Bounds& b = SmtEDesign.bounds;
    const int room = std::min(Scaled(kClientWidth - b.left, dpi_), Scaled(kSmtEMaxWidth, dpi_));
    const SIZE text = TextSize(SmtE, FontFor(SmtEDesign), WindowText(SmtE));
    SetWindowPos(SmtE, nullptr, Scaled(b.left, dpi_), Scaled(b.top, dpi_),
                 std::min<int>(text.cx, room), Scaled(b.height, dpi_),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(SmtE, nullptr, TRUE);
}

void TSDIAppForm::DrawSmtE(const DRAWITEMSTRUCT& item) const {
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;
    FillRect(dc, &rect, BrushOf(SmtEDesign.background));
    const HGDIOBJ previous = SelectObject(dc, FontFor(SmtEDesign));
    SetTextColor(dc, ColourOf(SmtEDesign.text));
    SetBkMode(dc, TRANSPARENT);
    std::wstring shown = WindowText(SmtE);
    // Too long for the control: the start gives way to "...", the end stays in view.
    const auto width = [dc](const std::wstring& text) {
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    };
    if (width(shown) > rect.right - rect.left) {
        const std::wstring name = shown;
        for (std::size_t cut = 1; cut < name.size(); ++cut) {
            if (IS_LOW_SURROGATE(name[cut])) {
                continue;  // never between the halves of a pair
            }
            shown = L"\u2026" + name.substr(cut);
            if (width(shown) <= rect.right - rect.left) {
                break;
            }
        }
    }
    // Left to right, whatever the characters at its ends: a right-to-left reading order would
    // move a name's leading or trailing brackets, digits and the "..." to its other end.
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &rect,
              DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
}

void TSDIAppForm::PlaceWindow(int left, int top) {
    SIZE size = WindowSize();
    SetWindowPos(window_, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame the window really got may differ from the one computed for the DPI (it is the
    // system's to draw): the client area is what must come out exactly.
    RECT client{};
    GetClientRect(window_, &client);
    const int missingWidth = Scaled(kClientWidth, dpi_) - client.right;
    const int missingHeight = Scaled(kClientHeight, dpi_) - client.bottom;
    if (missingWidth != 0 || missingHeight != 0) {
        size.cx += missingWidth;
        size.cy += missingHeight;
        SetWindowPos(window_, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TSDIAppForm::Show(int showCommand) {
    const SIZE size = WindowSize();
    PlaceWindow((GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2,
                (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2);
    ShowWindow(application_.Handle(), SW_SHOWNOACTIVATE);
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
}

void TSDIAppForm::ShowFileName(std::u16string_view namePart) {
    SetWindowTextW(SmtE, Wide(namePart).c_str());
    AnnounceNameChange(SmtE);
    FitSmtE();
}

void TSDIAppForm::SetButtonEnabled(bool enabled) {
    EnableWindow(SpeedButton1.Handle(), enabled ? TRUE : FALSE);
    // Disabled exactly while an update runs, when no drop is taken: the pointer says so.
    DragAcceptFiles(window_, enabled ? TRUE : FALSE);
}

void TSDIAppForm::SetStatusText(std::u16string_view text) {
    SetWindowTextW(Sending, Wide(text).c_str());
    AnnounceNameChange(Sending);
}

void TSDIAppForm::SetStatusVisible(bool visible) {
    ShowWindow(Sending, visible ? SW_SHOWNA : SW_HIDE);
}

void TSDIAppForm::SetEstimateText(std::u16string_view text) {
    SetWindowTextW(ToTheEnd, Wide(text).c_str());
    AnnounceNameChange(ToTheEnd);
}

void TSDIAppForm::SetEstimateVisible(bool visible) {
    ShowWindow(ToTheEnd, visible ? SW_SHOWNA : SW_HIDE);
}

void TSDIAppForm::ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) {
    MessageBoxW(window_, Wide(text).c_str(), Wide(caption).c_str(),
                kind == BoxKind::Error ? kErrorBoxFlags : kInformationBoxFlags);
}

bool TSDIAppForm::ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                                    std::u16string& fileName) {
    OpenDialog.Title = Wide(title);
    OpenDialog.Filter = Wide(filter);
    OpenDialog.FileName = Wide(fileName);
    if (!OpenDialog.Execute(window_)) {
        return false;
    }
    fileName = Utf16Of(OpenDialog.FileName);
    return true;
}

void TSDIAppForm::WakeUiThread() {
    PostMessageW(window_, kRunPending, 0, 0);
}

void TSDIAppForm::SetTaskbarProgress(const TaskbarProgress& progress) {
    application_.Taskbar().Show(progress);
}

void TSDIAppForm::EndWithSession() {
    if (window_ != nullptr) {
        SendMessageW(window_, WM_CLOSE, 0, 0);
    }
    if (logic_) {
        logic_->WaitForUpdate(kEndSessionHold);
    }
}

LRESULT TSDIAppForm::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRunPending:
            if (logic_) {
                logic_->RunPending();
            }
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == SpeedButton1Design.id && HIWORD(wParam) == BN_CLICKED) {
                FileSave1Execute();
                return 0;
            }
            break;
        case WM_DROPFILES: {
            const std::vector<std::u16string> files =
                TakeDroppedFiles(reinterpret_cast<HDROP>(wParam));
            if (logic_ && logic_->FilesDropped(files)) {
                OpenDialog.FileName = Wide(logic_->FileName());
            }
            return 0;
        }
        case WM_SYSCHAR:
            // Alt + the caption's marked letter clicks the button, which never has the focus.
            if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wParam))) ==
                static_cast<wchar_t>(AcceleratorOf(SpeedButton1Design.designText))) {
                if (IsWindowEnabled(SpeedButton1.Handle()) != 0) {
                    FileSave1Execute();
                }
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC: {
            const Component* design = DesignOfId(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
            if (design == nullptr) {
                break;
            }
            const auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, ColourOf(design->text));
            SetBkColor(dc, ColourOf(design->background));
            return reinterpret_cast<LRESULT>(BrushOf(design->background));
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->hwndItem == SmtE) {
                DrawSmtE(*item);
                return TRUE;
            }
            break;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                // The application's window minimises, and takes this one with it.
                ShowWindow(application_.Handle(), SW_MINIMIZE);
                return 0;
            }
            break;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize = {Scaled(kMinWindowWidth, dpi_),
                                      Scaled(kMinWindowHeight, dpi_)};
            return 0;
        }
        case WM_GETDPISCALEDSIZE: {
            const UINT previous = std::exchange(dpi_, static_cast<UINT>(wParam));
            *reinterpret_cast<SIZE*>(lParam) = WindowSize();
            dpi_ = previous;
            return TRUE;
        }
        case WM_DPICHANGED: {
            // Moved to a monitor of another DPI: everything scales; the place is the system's.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ApplyDpi(HIWORD(wParam));
            PlaceWindow(suggested->left, suggested->top);
            return 0;
        }
        case WM_CLOSE:
            // Closing ends the program even during an update. A box still open goes with the
            // window (it is owned by it), counting as dismissed.
            if (logic_) {
                logic_->WindowClosed();
            }
            DestroyWindow(window_);
            return 0;
        case WM_QUERYENDSESSION:
            // A log-off or shut-down may go ahead; the update stops only once it does come
            // (WM_ENDSESSION), as it may yet be called off.
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != FALSE) {
                EndWithSession();
            }
            return 0;
        case WM_DESTROY:
            if (logic_) {
                logic_->WindowClosed();
            }
            ShowWindow(application_.Handle(), SW_HIDE);
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace tolvex::app::win32
