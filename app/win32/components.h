// The form's component kinds that Win32 has no control for: a push button that draws its
// picture and caption as one centred group and never takes the keyboard focus, a bevel drawn
// as a single line along its top edge, and an image. Each is a child window whose messages a
// C++ object of the form handles; all of them live on the UI thread.
#pragma once

#include <windows.h>

#include "app/win32/picture.h"

namespace tolvex::app::win32 {

// The C++ object a window of ours belongs to, for its window procedure: taken from
// CreateWindowEx's last argument at WM_NCCREATE (where `attach`, if given, learns the handle),
// forgotten at WM_NCDESTROY. Null before and after, and for messages sent before WM_NCCREATE.
template <typename Owner>
Owner* OwnerOf(HWND window, UINT message, LPARAM lParam, void (*attach)(Owner&, HWND) = nullptr) {
    if (message == WM_NCCREATE) {
        auto* owner = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        if (attach != nullptr && owner != nullptr) {
            attach(*owner, window);
        }
        return owner;
    }
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    return owner;
}

inline void AttachNothing(HWND /*window*/) {}

// The window procedure of a window handled by a C++ object of class Owner, which keeps the
// window's handle in `window_` from WM_NCCREATE (then calls `Attached` with it) to WM_NCDESTROY
// and gets every message in between through `Message`. Owner befriends it.
template <typename Owner, void (*Attached)(HWND) = AttachNothing>
LRESULT CALLBACK OwnedWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Owner* self = OwnerOf<Owner>(window, message, lParam, [](Owner& owner, HWND handle) {
        owner.window_ = handle;
        Attached(handle);
    });
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        self->window_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Message(message, wParam, lParam);
}

// A child window handled by a C++ object, which must outlive it (the form destroys its window,
// and with it the children, before its members go).
class ChildWindow {
  public:
    ChildWindow() = default;
    virtual ~ChildWindow() = default;
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    HWND Create(HINSTANCE instance, HWND parent, int id, const wchar_t* text);
    HWND Handle() const { return window_; }

  protected:
    virtual const wchar_t* ClassName() const = 0;
    virtual LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
    // Paints into an off-screen copy of the client area, shown in one go.
    virtual void Paint(HDC dc, const RECT& client) = 0;

    HWND window_ = nullptr;

  private:
    friend LRESULT CALLBACK OwnedWindowProcedure<ChildWindow>(HWND, UINT, WPARAM, LPARAM);
};

// SpeedButton1's kind: picture, a fixed gap, then the caption ('&' marks the accelerator),
// centred as a group on a push-button face. A click, taken on the button's release inside it,
// is sent to the parent as WM_COMMAND / BN_CLICKED. It never takes the keyboard focus; its
// accelerator is the form's to handle.
class TSpeedButton final : public ChildWindow {
  public:
    // The picture at the window's DPI, and its disabled look.
    void SetGlyph(const Pixels& glyph);
    void SetFont(HFONT font) { font_ = font; }
    void SetSpacing(int spacing) { spacing_ = spacing; }

  protected:
    const wchar_t* ClassName() const override { return L"TSpeedButton"; }
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Paint(HDC dc, const RECT& client) override;

  private:
    bool PointerInside(LPARAM lParam) const;
    void SetPressed(bool pressed);

    Picture glyph_;
    Picture disabledGlyph_;
    HFONT font_ = nullptr;
    int spacing_ = 0;
    bool capturing_ = false;  // the left button went down on it and is still held
    bool pressed_ = false;    // drawn down: held, with the pointer inside
    bool hot_ = false;        // the pointer is over it
};

// Bevel2's kind: a lowered line along the top edge, the form's colour elsewhere.
class TBevel final : public ChildWindow {
  protected:
    const wchar_t* ClassName() const override { return L"TBevel"; }
    void Paint(HDC dc, const RECT& client) override;
};

// Image1's kind: its picture at the top-left corner, not stretched, cut to the control.
class TImage final : public ChildWindow {
  public:
    void SetPicture(const Pixels& picture);

  protected:
    const wchar_t* ClassName() const override { return L"TImage"; }
    void Paint(HDC dc, const RECT& client) override;

  private:
    Picture picture_;
};

}  // namespace tolvex::app::win32
