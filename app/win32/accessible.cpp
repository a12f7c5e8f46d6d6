#include "app/win32/accessible.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <oleacc.h>

#include <atomic>
#include <string>

#include "app/accessibility.h"
#include "app/text_tools.h"
#include "os/wide_win32.h"

namespace tolvex::app::win32 {
namespace {

BSTR Bstr(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// COM interfaces have no virtual destructor: an object ends itself in Release, as its own final
// class, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One control as a screen reader sees it. Made afresh for each WM_GETOBJECT and handed to the
// asking process; it may outlive the window (it then answers like a closed window), so it keeps
// the window's handle and the design row, never the form.
class ComponentAccessible final : public IAccessible, public IOleWindow {
  public:
    ComponentAccessible(HWND control, const Component& design, IAccessible* standard)
        : control_(control), design_(design), standard_(standard) {}
    ~ComponentAccessible() { standard_->Release(); }
    ComponentAccessible(const ComponentAccessible&) = delete;
    ComponentAccessible& operator=(const ComponentAccessible&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) ||
            iid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
        } else if (iid == __uuidof(IOleWindow)) {
            *object = static_cast<IOleWindow*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IDispatch: the system's.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return standard_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argument) override {
        return standard_->Invoke(id, iid, locale, flags, parameters, result, exception, argument);
    }

    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (window == nullptr) {
            return E_POINTER;
        }
        *window = control_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL /*enter*/) override { return E_NOTIMPL; }

    // IAccessible: ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!IsSelf(child) || name == nullptr) {
            return standard_->get_accName(child, name);
        }
        const std::wstring text = WindowText();
        // A label draws '&' as it is; the button's marks its accelerator.
        *name = Bstr(IsButton() ? Wide(WithoutAccelerator(Utf16Of(text))) : text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!IsSelf(child) || role == nullptr) {
            return standard_->get_accRole(child, role);
        }
        VariantInit(role);
        role->vt = VT_I4;
        role->lVal = IsButton() ? ROLE_SYSTEM_PUSHBUTTON : ROLE_SYSTEM_STATICTEXT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        const HRESULT result = standard_->get_accState(child, state);
        if (!IsSelf(child) || FAILED(result) || state == nullptr || state->vt != VT_I4) {
            return result;
        }
        // None of them ever takes the focus; a label cannot be changed; the button is
        // unavailable while it is disabled (an update runs).
        long flags = state->lVal & ~(STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_UNAVAILABLE);
        if (!IsButton()) {
            flags |= STATE_SYSTEM_READONLY;
        } else if (IsWindowEnabled(control_) == 0) {
            flags |= STATE_SYSTEM_UNAVAILABLE;
        }
        state->lVal = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        const std::u16string_view text = AccessibleDescription(design_.name);
        if (!IsSelf(child) || description == nullptr || text.empty()) {
            return standard_->get_accDescription(child, description);
        }
        *description = Bstr(Wide(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        const char16_t key = AcceleratorOf(Utf16Of(WindowText()));
        if (!IsSelf(child) || shortcut == nullptr || !IsButton() || key == 0) {
            return standard_->get_accKeyboardShortcut(child, shortcut);
        }
        *shortcut = Bstr(L"Alt+" + std::wstring(1, static_cast<wchar_t>(key)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (!IsSelf(child) || action == nullptr || !IsButton()) {
            return standard_->get_accDefaultAction(child, action);
        }
        *action = Bstr(L"Press");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (!IsSelf(child) || !IsButton()) {
            return standard_->accDoDefaultAction(child);
        }
        if (IsWindowEnabled(control_) == 0) {
            return E_FAIL;
        }
        // A click, after this call has returned to the screen reader: the click may open the
        // file dialog, which must not run inside another process's call.
        PostMessageW(GetParent(control_), WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(design_.id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control_));
        return S_OK;
    }

    // IAccessible: the system's.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        return standard_->get_accFocus(focus);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return standard_->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return standard_->put_accValue(child, value);
    }

  private:
    static bool IsSelf(const VARIANT& child) {
        return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
    }
    bool IsButton() const { return design_.kind == ComponentKind::SpeedButton; }
    std::wstring WindowText() const {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control_)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(control_, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    std::atomic<ULONG> references_{1};
    HWND control_;
    const Component& design_;
    IAccessible* standard_;  // owned: the system's object for the same window
};

#pragma GCC diagnostic pop

LRESULT CALLBACK AnsweringProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR /*id*/, DWORD_PTR design) {
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        IAccessible* standard = nullptr;
        if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&standard)))) {
            auto* object = new ComponentAccessible(
                control, *reinterpret_cast<const Component*>(design), standard);
            const LRESULT result =
                LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(object));
            object->Release();
            if (result > 0) {
                return result;
            }
        }
        // Not to be had (no COM): the system answers for the window as it would anyway.
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, AnsweringProcedure, 0);
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

void AnswerScreenReaders(HWND control, const Component& design) {
    SetWindowSubclass(control, AnsweringProcedure, 0, reinterpret_cast<DWORD_PTR>(&design));
}

void AnnounceNameChange(HWND control) {
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

ComApartment::ComApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialised_ = SUCCEEDED(result);  // S_FALSE too: each success is undone once
}

ComApartment::~ComApartment() {
    if (initialised_) {
        CoUninitialize();
    }
}

}  // namespace tolvex::app::win32
