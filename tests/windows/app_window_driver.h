// Drives the real tolvex-update.exe from another process, as a user would: copies the program
// (with the simulator as FTD2XX.DLL beside it, or not) into a folder of its own, starts it,
// finds its window, controls and boxes by class, ID and caption, reads their texts, visibility
// and rectangles, clicks with the pointer and dismisses boxes. What the device saw comes from
// the simulator's trace and flash files. Needs a display (Xvfb under Wine).
//
// Environment: TOLVEX_APP (tolvex-update.exe), TOLVEX_DRIVER (the simulator's FTD2XX.DLL),
// TOLVEX_DRIVER_INCOMPLETE (the same without one entry point); Unix paths are taken as Wine's
// drive Z:.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/form_design.h"
#include "tests/support/sample_update.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_rect.h"

namespace tolvex::app::window_test {

namespace fs = std::filesystem;

inline constexpr DWORD kLongMs = 60000;  // a generous bound on waiting, never a measure

inline fs::path PathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set";
        return {};
    }
    std::string path = value;
    if (path.front() == '/') {  // a Unix path: Wine shows the Unix root as drive Z:
        path = "Z:" + path;
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    return fs::path(path);
}

// Polls `done` every few milliseconds (the other process announces nothing to us) until it
// holds or `limitMs` has passed.
inline bool WaitFor(const std::function<bool()>& done, DWORD limitMs = kLongMs) {
    const ULONGLONG start = GetTickCount64();
    while (!done()) {
        if (GetTickCount64() - start > limitMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

inline std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// The window's text, asked of its own thread (as a screen reader would).
inline std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) == 0) {
        return L"<no answer>";
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return text;
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

using tolvex::testing::Describe;
using tolvex::testing::RectIn;

// A left click at the middle of `window`, through the system's input queue.
inline void Click(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[3] = {};
    for (INPUT& one : input) {
        one.type = INPUT_MOUSE;
        one.mi.dx = MulDiv(x, 65535, width - 1);
        one.mi.dy = MulDiv(y, 65535, height - 1);
    }
    input[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    input[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, input, sizeof(INPUT));
}

// Alt + `letter`, through the system's input queue, to the foreground window.
inline void PressAlt(WORD letter) {
    INPUT input[4] = {};
    for (INPUT& one : input) {
        one.type = INPUT_KEYBOARD;
    }
    input[0].ki.wVk = VK_MENU;
    input[1].ki.wVk = letter;
    input[2].ki.wVk = letter;
    input[2].ki.dwFlags = KEYEVENTF_KEYUP;
    input[3].ki.wVk = VK_MENU;
    input[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, input, sizeof(INPUT));
}

inline std::vector<HWND> TopWindowsOf(DWORD process) {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{process, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// A message box or a dialog of the program, as the user sees it.
struct Box {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;  // a message box's message
    int buttons = 0;    // visible push buttons
    bool icon = false;  // shows an icon
    HWND owner = nullptr;
    bool topmost = false;
};

inline Box Inspect(HWND window) {
    Box box;
    box.window = window;
    box.caption = TextOf(window);
    box.owner = GetWindow(window, GW_OWNER);
    box.topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    for (const HWND child : ChildrenOf(window)) {
        if (IsWindowVisible(child) == 0) {
            continue;
        }
        const std::wstring kind = ClassOf(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (_wcsicmp(kind.c_str(), L"Button") == 0 && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
            ++box.buttons;
        } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            if ((style & SS_TYPEMASK) == SS_ICON) {
                box.icon = true;
            } else if (const std::wstring text = TextOf(child); !text.empty()) {
                box.text = text;
            }
        }
    }
    return box;
}

// The dialog-class windows the program has open.
inline std::vector<Box> BoxesOf(DWORD process) {
    std::vector<Box> boxes;
    for (const HWND window : TopWindowsOf(process)) {
        if (ClassOf(window) == L"#32770" && IsWindowVisible(window) != 0) {
            boxes.push_back(Inspect(window));
        }
    }
    return boxes;
}

// Presses the box's (only, or OK) button and waits for the box to go.
inline void Dismiss(const Box& box) {
    for (const HWND child : ChildrenOf(box.window)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child) != 0) {
            PostMessageW(child, BM_CLICK, 0, 0);
            break;
        }
    }
    EXPECT_TRUE(WaitFor([&] { return IsWindow(box.window) == 0; })) << "the box stayed";
}

// The first visible descendant of `window` of that class.
inline HWND FindDescendant(HWND window, const wchar_t* kind) {
    struct Search {
        const wchar_t* kind;
        HWND found = nullptr;
    } search{kind};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (_wcsicmp(ClassOf(child).c_str(), s->kind) == 0 && IsWindowVisible(child) != 0) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The simulator's trace, read so far: transmit frames written, and closes of the device.
struct Trace {
    std::string text;
    std::size_t Frames() const { return CountOf(text, "[58 57"); }  // "XW"
    std::size_t Closes() const { return CountOf(text, "FT_W32_CloseHandle("); }
    // The latency timer was lowered once connected, and the last latency call before the
    // device's first close set it back to the chip's own 16 ms.
    bool LatencyRestored() const {
        const std::size_t close = text.find("FT_W32_CloseHandle(");
        const std::size_t lowered = text.find("FT_SetLatencyTimer(");
        const std::size_t last = text.rfind("FT_SetLatencyTimer(", close);
        if (close == std::string::npos || lowered == std::string::npos || last == lowered) {
            return false;
        }
        const auto lineAt = [this](std::size_t at) {
            return text.substr(at, text.find('\n', at) - at);
        };
        return lineAt(lowered).find("latency=1) -> 0") != std::string::npos &&
               lineAt(last).find("latency=16) -> 0") != std::string::npos;
    }
};

// What the labels show, as the user sees them.
struct Labels {
    std::wstring sending;  // empty while hidden
    bool estimate = false;
    std::wstring estimateText;
    bool operator==(const Labels& other) const {
        return sending == other.sending && estimate == other.estimate &&
               estimateText == other.estimateText;
    }
};

enum class Driver { Simulator, Incomplete, None };

class AppWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (process_.hProcess == nullptr) {
            return;
        }
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            if (const HWND form = Form()) {
                PostMessageW(form, WM_CLOSE, 0, 0);
            }
            if (WaitForSingleObject(process_.hProcess, 15000) != WAIT_OBJECT_0) {
                TerminateProcess(process_.hProcess, 1);
                WaitForSingleObject(process_.hProcess, 15000);
                ADD_FAILURE() << "the program did not end when its window was closed";
            }
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }

    fs::path Folder() const { return folder_.Path(); }
    fs::path TracePath() const { return Folder() / "trace.txt"; }
    fs::path FlashPath() const { return Folder() / "flash.bin"; }

    // An update file in the case's folder; returns its full path.
    fs::path WriteUpdate(const std::wstring& name, std::size_t payload) {
        const fs::path path = Folder() / name;
        std::ofstream(path, std::ios::binary) << testing::SampleUpdateFile(payload);
        return path;
    }

    // Starts the program in its folder with `arguments` (already quoted) and the scenario,
    // to which the trace and flash files are added; waits until its window shows.
    void Start(const std::wstring& arguments, const std::string& scenario,
               Driver driver = Driver::Simulator) {
        const fs::path app = PathFromEnvironment("TOLVEX_APP");
        fs::copy_file(app, Folder() / "tolvex-update.exe");
        if (driver != Driver::None) {
            fs::copy_file(
                PathFromEnvironment(driver == Driver::Simulator ? "TOLVEX_DRIVER"
                                                                : "TOLVEX_DRIVER_INCOMPLETE"),
                Folder() / "FTD2XX.DLL");
        }
        const std::string sim =
            scenario + ";trace=" + TracePath().string() + ";flash=" + FlashPath().string();
        SetEnvironmentVariableA("TOLVEX_SIM", sim.c_str());
        const std::wstring exe = (Folder() / "tolvex-update.exe").wstring();
        std::wstring commandLine = L"\"" + exe + L"\"";
        if (!arguments.empty()) {
            commandLine += L" " + arguments;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_NE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, Folder().wstring().c_str(), &startup, &process_),
                  0)
            << "error " << GetLastError();
        WaitForInputIdle(process_.hProcess, kLongMs);
        ASSERT_TRUE(WaitFor([this] {
            const HWND form = Form();
            return form != nullptr && IsWindowVisible(form) != 0;
        })) << "the window never showed";
    }

    // The main window: class TSDIAppForm.
    HWND Form() const {
        for (const HWND window : TopWindowsOf(process_.dwProcessId)) {
            if (ClassOf(window) == L"TSDIAppForm") {
                return window;
            }
        }
        return nullptr;
    }
    HWND Control(const Component& design) const { return GetDlgItem(Form(), design.id); }

    Labels LabelsNow() const {
        Labels labels;
        const HWND sending = Control(SendingDesign);
        const HWND estimate = Control(ToTheEndDesign);
        if (IsWindowVisible(sending) != 0) {
            labels.sending = TextOf(sending);
        }
        labels.estimate = IsWindowVisible(estimate) != 0;
        if (labels.estimate) {
            labels.estimateText = TextOf(estimate);
        }
        return labels;
    }
    bool ButtonEnabled() const { return IsWindowEnabled(Control(SpeedButton1Design)) != 0; }

    std::vector<Box> Boxes() const { return BoxesOf(process_.dwProcessId); }
    // Waits for the one box the program shows; fails the test if none comes.
    Box WaitForBox() const {
        std::vector<Box> boxes;
        EXPECT_TRUE(WaitFor([&] {
            boxes = Boxes();
            return !boxes.empty();
        })) << "no box appeared";
        EXPECT_LE(boxes.size(), 1u);
        return boxes.empty() ? Box{} : boxes.front();
    }

    // Waits for the update to end (the button enabled again), failing if a box shows
    // meanwhile: the success box comes before the button is enabled, so none did.
    void ExpectEndWithoutBox() const {
        bool boxSeen = false;
        EXPECT_TRUE(WaitFor([&] {
            boxSeen = boxSeen || !Boxes().empty();
            return ButtonEnabled();
        }));
        EXPECT_FALSE(boxSeen) << "a box showed after the one dismissed";
        EXPECT_TRUE(Boxes().empty());
    }

    Trace ReadTrace() const { return {FileBytes(TracePath())}; }

    DWORD WaitForExit() const {
        EXPECT_EQ(WaitForSingleObject(process_.hProcess, kLongMs), WAIT_OBJECT_0)
            << "the program did not end";
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    tolvex::testing::TempFolder folder_;
    PROCESS_INFORMATION process_{};
};

}  // namespace tolvex::app::window_test
