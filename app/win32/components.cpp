#include "app/win32/components.h"

#include <uxtheme.h>
// After uxtheme.h, whose parts and states it names.
#include <vssym32.h>
#include <windowsx.h>

#include <string>

namespace tolvex::app::win32 {

HWND ChildWindow::Create(HINSTANCE instance, HWND parent, int id, const wchar_t* text) {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    if (GetClassInfoExW(instance, ClassName(), &kind) == 0) {
        kind = {};
        kind.cbSize = sizeof kind;
        kind.lpfnWndProc = OwnedWindowProcedure<ChildWindow>;
        kind.hInstance = instance;
        kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        kind.lpszClassName = ClassName();
        RegisterClassExW(&kind);
    }
    CreateWindowExW(0, ClassName(), text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                    parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    return window_;
}

LRESULT ChildWindow::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // Paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC screen = BeginPaint(window_, &paint);
            RECT client;
            GetClientRect(window_, &client);
            // Off-screen first, so that a repaint never flickers.
            const HDC dc = CreateCompatibleDC(screen);
            const HBITMAP canvas = CreateCompatibleBitmap(screen, client.right, client.bottom);
            const HGDIOBJ previous = SelectObject(dc, canvas);
            Paint(dc, client);
            BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
            SelectObject(dc, previous);
            DeleteObject(canvas);
            DeleteDC(dc);
            EndPaint(window_, &paint);
            return 0;
        }
        case WM_SETTEXT:
        case WM_ENABLE: {
            const LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
            InvalidateRect(window_, nullptr, FALSE);
            return result;
        }
        default:
            return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void TSpeedButton::SetGlyph(const Pixels& glyph) {
    glyph_ = Picture(glyph);
    disabledGlyph_ = Picture(Greyed(glyph));
    InvalidateRect(window_, nullptr, FALSE);
}

bool TSpeedButton::PointerInside(LPARAM lParam) const {
    RECT client;
    GetClientRect(window_, &client);
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    return PtInRect(&client, point) != 0;
}

void TSpeedButton::SetPressed(bool pressed) {
    if (pressed != pressed_) {
        pressed_ = pressed;
        InvalidateRect(window_, nullptr, FALSE);
    }
}

LRESULT TSpeedButton::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // No SetFocus: the focus stays where it was.
            SetCapture(window_);
            capturing_ = true;
            SetPressed(true);
            return 0;
        case WM_MOUSEMOVE:
            if (!hot_) {
                hot_ = true;
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
                TrackMouseEvent(&track);
                InvalidateRect(window_, nullptr, FALSE);
            }
            if (capturing_) {
                SetPressed(PointerInside(lParam));
            }
            return 0;
        case WM_MOUSELEAVE:
            hot_ = false;
            InvalidateRect(window_, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            const bool click = capturing_ && PointerInside(lParam);
            ReleaseCapture();  // WM_CAPTURECHANGED resets the state
            if (click && IsWindowEnabled(window_) != 0) {
                SendMessageW(GetParent(window_), WM_COMMAND,
                             MAKEWPARAM(GetDlgCtrlID(window_), BN_CLICKED),
                             reinterpret_cast<LPARAM>(window_));
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            capturing_ = false;
            SetPressed(false);
            return 0;
        default:
            return ChildWindow::Message(message, wParam, lParam);
    }
}

void TSpeedButton::Paint(HDC dc, const RECT& client) {
    const bool enabled = IsWindowEnabled(window_) != 0;
    // The parent's ground first: a themed face may have rounded corners.
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (const HTHEME theme = OpenThemeData(window_, L"BUTTON")) {
        const int state = !enabled   ? PBS_DISABLED
                          : pressed_ ? PBS_PRESSED
                          : hot_     ? PBS_HOT
                                     : PBS_NORMAL;
        DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &client, nullptr);
        CloseThemeData(theme);
    } else {
        RECT face = client;
        DrawFrameControl(
            dc, &face, DFC_BUTTON,
            DFCS_BUTTONPUSH | (pressed_ ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    }

    std::wstring caption(static_cast<std::size_t>(GetWindowTextLengthW(window_)) + 1, L'\0');
    caption.resize(static_cast<std::size_t>(
        GetWindowTextW(window_, caption.data(), static_cast<int>(caption.size()))));
    const HGDIOBJ previousFont = SelectObject(dc, font_);
    RECT text{};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_SINGLELINE | DT_CALCRECT);
    const Picture& glyph = enabled ? glyph_ : disabledGlyph_;
    const int shift = pressed_ ? 1 : 0;
    const int group = glyph.Width() + spacing_ + text.right;
    const int left = (client.right - group) / 2 + shift;
    glyph.Draw(dc, left, (client.bottom - glyph.Height()) / 2 + shift);

    RECT place{left + glyph.Width() + spacing_, shift, client.right, client.bottom + shift};
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
    if (enabled) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &place, format);
    } else {
        // Etched, as disabled captions are drawn: a highlight below and right, then shadow.
        RECT etch = place;
        OffsetRect(&etch, 1, 1);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &etch, format);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &place, format);
    }
    SelectObject(dc, previousFont);
}

void TBevel::Paint(HDC dc, const RECT& client) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT line{0, 0, client.right, 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    line = {0, 1, client.right, 2};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
}

void TImage::SetPicture(const Pixels& picture) {
    picture_ = Picture(picture);
    InvalidateRect(window_, nullptr, FALSE);
}

void TImage::Paint(HDC dc, const RECT& client) {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    picture_.Draw(dc, 0, 0);
}

}  // namespace tolvex::app::win32
