// The real tolvex-update.exe among the rest of the desktop, driven from another process as the
// shell and a screen reader reach it: files dropped on the window (WM_DROPFILES, as the shell
// posts it after a drag) and what the window answers through Active Accessibility.
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/form_design.h"
#include "tests/support/drop_cases.h"
#include "tests/windows/app_window_driver.h"

namespace tolvex::app {
namespace {

using namespace window_test;

// --- files dropped on the window ----------------------------------------------------------

// Posts WM_DROPFILES with `paths` to `window` of `process`, as the shell does once a drag ends
// over a window that accepts files. The drop's DROPFILES block (the header, then each path
// with its NUL, then one more NUL) must be readable in the window's process, where a memory
// handle of this one would mean nothing: it is written into that process's own memory, and
// the window reads it with DragQueryFileW as any drop.
void PostDrop(HANDLE process, HWND window, const std::vector<fs::path>& paths) {
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::wstring names;
    for (const fs::path& path : paths) {
        names += path.wstring() + L'\0';
    }
    names += L'\0';
    std::vector<char> block(sizeof header + names.size() * sizeof(wchar_t));
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
    void* remote =
        VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr) << "error " << GetLastError();
    ASSERT_NE(WriteProcessMemory(process, remote, block.data(), block.size(), nullptr), 0);
    ASSERT_NE(PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0), 0);
}

using tolvex::testing::DropCase;
using tolvex::testing::DroppedKind;

class AppDropTest : public AppWindowTest, public ::testing::WithParamInterface<DropCase> {};

// Started with one file, the window is dropped something and clicked: a single update file
// replaces the file it had (its name shows and the device gets it); anything else is ignored
// without a box, and the click updates with the file it had. (The drop is posted before the
// click's input, and a window takes posted messages before input.)
TEST_P(AppDropTest, OneUpdateFileIsChosenAnythingElseIgnored) {
    const fs::path given = WriteUpdate(L"given.tvu", 3000);
    const std::vector<fs::path> paths = tolvex::testing::MakeDroppedItems(Folder(), GetParam());
    Start(L"\"" + given.wstring() + L"\"", "timescale=0");
    EXPECT_NE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0)
        << "the window does not accept dropped files";
    PostDrop(process_.hProcess, Form(), paths);
    if (GetParam().taken) {
        EXPECT_TRUE(WaitFor([&] {
            return TextOf(Control(SmtEDesign)) == paths[0].filename().wstring();
        })) << "SmtE shows "
            << Narrow(TextOf(Control(SmtEDesign)));
    }
    Click(Control(SpeedButton1Design));
    const Box box = WaitForBox();
    EXPECT_EQ(box.caption, L"--- OK ---") << Narrow(box.text);
    Dismiss(box);
    const fs::path updated = GetParam().taken ? paths.front() : given;
    EXPECT_EQ(TextOf(Control(SmtEDesign)), updated.filename().wstring());
    EXPECT_EQ(FileBytes(FlashPath()), FileBytes(updated).substr(16));
}

INSTANTIATE_TEST_SUITE_P(
    Drops, AppDropTest,
    ::testing::Values(DropCase{"OneUpdateFile", {{DroppedKind::File, "dropped.tvu"}}, true},
                      DropCase{"ExtensionInCapitals", {{DroppedKind::File, "DROPPED.TVU"}}, true},
                      DropCase{"OtherExtension", {{DroppedKind::File, "dropped.bin"}}, false},
                      DropCase{"Folder", {{DroppedKind::Folder, "folder.tvu"}}, false},
                      DropCase{"TwoUpdateFiles",
                               {{DroppedKind::File, "a.tvu"}, {DroppedKind::File, "b.tvu"}},
                               false}),
    [](const auto& param) { return std::string(param.param.name); });

// While an update runs the window refuses drops (the pointer shows it, and one posted anyway is
// ignored); once it has ended it takes them again.
TEST_F(AppWindowTest, DropsAreIgnoredWhileAnUpdateRuns) {
    const fs::path given = WriteUpdate(L"given.tvu", 3000);
    const fs::path dropped = WriteUpdate(L"dropped.tvu", 2000);
    Start(L"\"" + given.wstring() + L"\"", "timescale=1;erase_ms=1000");
    Click(Control(SpeedButton1Design));
    ASSERT_TRUE(WaitFor([&] { return LabelsNow().sending == L"Erasing..."; }));
    EXPECT_EQ(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    PostDrop(process_.hProcess, Form(), {dropped});
    const Box box = WaitForBox();
    EXPECT_EQ(box.caption, L"--- OK ---");
    Dismiss(box);  // the box's button is clicked after the drop was handled: it came first
    ASSERT_TRUE(WaitFor([&] { return ButtonEnabled(); }));
    EXPECT_EQ(TextOf(Control(SmtEDesign)), L"given.tvu");
    EXPECT_EQ(FileBytes(FlashPath()), FileBytes(given).substr(16));
    EXPECT_NE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);

    PostDrop(process_.hProcess, Form(), {dropped});
    EXPECT_TRUE(WaitFor([&] { return TextOf(Control(SmtEDesign)) == L"dropped.tvu"; }));
}

// --- what a screen reader reads -----------------------------------------------------------

// One object as Active Accessibility answers for it, asked from this process as a screen
// reader asks.
struct Accessible {
    bool found = false;
    std::wstring name;
    long role = 0;
    long state = 0;
    std::wstring description;
    std::wstring shortcut;
    std::wstring action;
};

std::wstring Taken(BSTR text) {
    std::wstring taken = text != nullptr ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return taken;
}

VARIANT Child(long id) {
    VARIANT child{};
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

Accessible Read(IAccessible* object, long id = CHILDID_SELF) {
    Accessible read;
    if (object == nullptr) {
        return read;
    }
    read.found = true;
    const VARIANT child = Child(id);
    BSTR text = nullptr;
    const auto take = [&](HRESULT result, std::wstring& into) {
        into = SUCCEEDED(result) ? Taken(text) : L"";
        text = nullptr;
    };
    take(object->get_accName(child, &text), read.name);
    take(object->get_accDescription(child, &text), read.description);
    take(object->get_accKeyboardShortcut(child, &text), read.shortcut);
    take(object->get_accDefaultAction(child, &text), read.action);
    VARIANT value{};
    if (SUCCEEDED(object->get_accRole(child, &value)) && value.vt == VT_I4) {
        read.role = value.lVal;
    }
    VariantClear(&value);
    if (SUCCEEDED(object->get_accState(child, &value)) && value.vt == VT_I4) {
        read.state = value.lVal;
    }
    VariantClear(&value);
    return read;
}

// `window`'s client object, as a screen reader gets it; null when there is none.
IAccessible* ObjectOf(HWND window) {
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object)))) {
        return nullptr;
    }
    return object;
}

Accessible Read(HWND window) {
    IAccessible* object = ObjectOf(window);
    const Accessible read = Read(object);
    if (object != nullptr) {
        object->Release();
    }
    return read;
}

// Waits like WaitFor, meanwhile handing this thread's messages on: the system delivers the
// program's accessibility events as messages.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = kLongMs) {
    const ULONGLONG start = GetTickCount64();
    while (!done()) {
        if (GetTickCount64() - start > limitMs) {
            return false;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A name change the program announced, and the name the object had when it was heard.
struct Announced {
    HWND window;
    LONG object;
    std::wstring name;
};

std::vector<Announced>* heard = nullptr;

void CALLBACK OnNameChange(HWINEVENTHOOK /*hook*/, DWORD /*event*/, HWND window, LONG object,
                           LONG child, DWORD /*thread*/, DWORD /*time*/) {
    IAccessible* source = nullptr;
    VARIANT id{};
    if (heard != nullptr &&
        SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(object),
                                            static_cast<DWORD>(child), &source, &id))) {
        heard->push_back({window, object, Read(source, id.lVal).name});
        source->Release();
    }
}

class AppAccessibilityTest : public AppWindowTest {
  protected:
    AppAccessibilityTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~AppAccessibilityTest() override {
        heard = nullptr;
        CoUninitialize();
    }

    // Listens to the program's name changes, as a screen reader does (out of its process).
    void ListenToNameChanges() {
        heard = &heard_;
        hook_ = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                OnNameChange, process_.dwProcessId, 0, WINEVENT_OUTOFCONTEXT);
        ASSERT_NE(hook_, nullptr);
    }
    void TearDown() override {
        if (hook_ != nullptr) {
            UnhookWinEvent(hook_);
        }
        AppWindowTest::TearDown();
    }
    // The names heard for `window`, in order, each once.
    std::vector<std::wstring> NamesHeard(HWND window) const {
        std::vector<std::wstring> names;
        for (const Announced& a : heard_) {
            if (a.window == window && (names.empty() || names.back() != a.name)) {
                names.push_back(a.name);
            }
        }
        return names;
    }

    std::vector<Announced> heard_;
    HWINEVENTHOOK hook_ = nullptr;
};

struct AccessibleCase {
    const Component& design;
    std::wstring name;
    long role;
    long stateHas;
    long stateLacks;
    bool described;
};

// Each component a person needs: its name ('&' a literal in a label, the accelerator's mark
// left out of the button's), its role, states, description; the button's shortcut and action.
TEST_F(AppAccessibilityTest, EachComponentHasItsNameRoleAndState) {
    Start(L"\"C:\\R&D\\R&D fw.tvu\"", "timescale=0");
    const AccessibleCase cases[] = {
        {SpeedButton1Design, L"Update the product", ROLE_SYSTEM_PUSHBUTTON, 0,
         STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_INVISIBLE, true},
        {Label1Design, L"Selected File:", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY,
         STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_FOCUSABLE, false},
        {SmtEDesign, L"R&D fw.tvu", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY,
         STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_FOCUSABLE, true},
        // Hidden while idle, with their design texts.
        {SendingDesign, L"Transmitting...", ROLE_SYSTEM_STATICTEXT,
         STATE_SYSTEM_READONLY | STATE_SYSTEM_INVISIBLE, STATE_SYSTEM_FOCUSABLE, true},
        {ToTheEndDesign, L"30 minutes to the end of the process", ROLE_SYSTEM_STATICTEXT,
         STATE_SYSTEM_READONLY | STATE_SYSTEM_INVISIBLE, STATE_SYSTEM_FOCUSABLE, true},
        {Label2Design, TextOf(Control(Label2Design)), ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY,
         STATE_SYSTEM_INVISIBLE, false},
    };
    for (const AccessibleCase& c : cases) {
        const Accessible read = Read(Control(c.design));
        ASSERT_TRUE(read.found) << c.design.name;
        EXPECT_EQ(read.name, c.name) << c.design.name << ": " << Narrow(read.name);
        EXPECT_EQ(read.role, c.role) << c.design.name;
        EXPECT_EQ(read.state & c.stateHas, c.stateHas) << c.design.name << ": " << read.state;
        EXPECT_EQ(read.state & c.stateLacks, 0) << c.design.name << ": " << read.state;
        EXPECT_EQ(!read.description.empty(), c.described) << c.design.name;
    }
    const Accessible button = Read(Control(SpeedButton1Design));
    EXPECT_EQ(button.shortcut, L"Alt+U");
    EXPECT_EQ(button.action, L"Press");
    EXPECT_EQ(Read(Form()).name, L"Tolvex USB Ver. 1.00C");
}

// The button pressed through its default action, as a screen reader user presses it: while
// the update runs the button is unavailable, each status and estimate text is announced
// (EVENT_OBJECT_NAMECHANGE) and read as it changes, and the success box reads out.
TEST_F(AppAccessibilityTest, AnUpdateIsHeardAsItGoes) {
    const fs::path file = WriteUpdate(L"fw.tvu", 20000);  // each status long enough to be read
    Start(L"\"" + file.wstring() + L"\"", "timescale=1;erase_ms=800;verify_ms=800");
    ListenToNameChanges();
    IAccessible* button = ObjectOf(Control(SpeedButton1Design));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accDoDefaultAction(Child(CHILDID_SELF)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Read(Control(SendingDesign)).name == L"Erasing..."; }));
    const Accessible erasing = Read(Control(SendingDesign));
    EXPECT_EQ(erasing.state & STATE_SYSTEM_INVISIBLE, 0);
    EXPECT_NE(Read(button).state & STATE_SYSTEM_UNAVAILABLE, 0) << "available during the update";
    EXPECT_EQ(button->accDoDefaultAction(Child(CHILDID_SELF)), E_FAIL);

    std::vector<Box> boxes;
    ASSERT_TRUE(PumpUntil([&] { return !(boxes = Boxes()).empty(); }));
    const Accessible box = Read(boxes.front().window);
    EXPECT_EQ(box.name, L"--- OK ---");
    bool messageRead = false;
    for (const HWND child : ChildrenOf(boxes.front().window)) {
        messageRead = messageRead || Read(child).name == L"Hardware updated correctly!";
    }
    EXPECT_TRUE(messageRead) << "the box's message is not read out";
    Dismiss(boxes.front());
    ASSERT_TRUE(PumpUntil([&] { return (Read(button).state & STATE_SYSTEM_UNAVAILABLE) == 0; }));
    button->Release();

    const std::vector<std::wstring> status = NamesHeard(Control(SendingDesign));
    const std::vector<std::wstring> expected = {L"Erasing...", L"Transmitting...", L"Verifying..."};
    EXPECT_EQ(status, expected) << "heard " << status.size() << " names";
    const std::vector<std::wstring> estimate = NamesHeard(Control(ToTheEndDesign));
    ASSERT_FALSE(estimate.empty());
    EXPECT_EQ(estimate.front(), L"1 minute to complete the upgrade");
    for (const Announced& a : heard_) {
        EXPECT_EQ(a.object, OBJID_CLIENT) << "announced for object " << a.object;
    }
}

}  // namespace
}  // namespace tolvex::app
