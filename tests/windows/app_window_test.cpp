// The real tolvex-update.exe, driven from outside as a user would drive it (see
// app_window_driver.h): the window as designed, updates, the file dialog, closing, and the
// program file's icon and manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/form_design.h"
#include "tests/support/window_rect.h"
#include "tests/windows/app_window_driver.h"

namespace tolvex::app {
namespace {

using namespace window_test;
using tolvex::testing::Describe;
using tolvex::testing::RectIn;

// The font the form draws its labels with, as the test prefix has it.
HFONT FormFont(int height, bool bold) {
    return CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Verdana");
}

SIZE TextSize(const std::wstring& text, int height, bool bold) {
    const HDC dc = GetDC(nullptr);
    const HFONT font = FormFont(height, bold);
    const HGDIOBJ previous = SelectObject(dc, font);
    RECT rect{};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return {rect.right, rect.bottom};
}

// --- the idle window ----------------------------------------------------------------------

TEST_F(AppWindowTest, IdleWindowAsDesigned) {
    Start(L"C:\\fw\\new.tvu", "timescale=0");
    const HWND form = Form();
    EXPECT_EQ(TextOf(form), L"Tolvex USB Ver. 1.00C");
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, 500);
    EXPECT_EQ(client.bottom, 320);

    // Fixed single border, system menu, minimise but no maximise, no scroll bar.
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    EXPECT_NE(style & WS_CAPTION, 0);
    EXPECT_NE(style & WS_SYSMENU, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_VSCROLL, 0);
    // Centred on the screen.
    RECT window{};
    GetWindowRect(form, &window);
    EXPECT_NEAR((window.left + window.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((window.top + window.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

    // The taskbar shows the application's title: the main window is owned by the application
    // window, which carries it, and has no taskbar button of its own.
    const HWND application = GetWindow(form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(TextOf(application), L"Tolvex - USB Update");
    EXPECT_NE(IsWindowVisible(application), 0);
    EXPECT_EQ(GetWindowLongW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    // The components: classes, places, texts, and idle state.
    struct Expected {
        const Component& design;
        const wchar_t* kind;
        RECT rect;
        bool visible;
    };
    const Expected expected[] = {
        {SendingDesign, L"Static", {50, 230, 171, 252}, false},
        {Bevel2Design, L"TBevel", {0, 0, 508, 41}, true},
        {ToTheEndDesign, L"Static", {176, 230, 450, 246}, false},
        {Image1Design, L"TImage", {122, 20, 377, 62}, true},
        {SpeedButton1Design, L"TSpeedButton", {134, 88, 366, 153}, true},
    };
    for (const Expected& e : expected) {
        const HWND control = Control(e.design);
        ASSERT_NE(control, nullptr) << e.design.name;
        EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), e.kind), 0) << e.design.name;
        const RECT rect = RectIn(form, control);
        EXPECT_TRUE(EqualRect(&rect, &e.rect) != 0)
            << e.design.name << " at " << Describe(rect) << ", designed " << Describe(e.rect);
        EXPECT_EQ(IsWindowVisible(control) != 0, e.visible) << e.design.name;
    }
    EXPECT_TRUE(ButtonEnabled());
    EXPECT_EQ(TextOf(Control(SpeedButton1Design)), L"&Update the product");
    EXPECT_EQ(TextOf(Control(Label1Design)), L"Selected File:");
    EXPECT_EQ(TextOf(Control(SmtEDesign)), L"new.tvu");  // "SmtE.Bin" replaced

    // Labels that size themselves: at their place, never smaller than designed, as large as
    // their text in the form's font, so a fallback font neither wraps nor cuts them.
    struct Sized {
        const Component& design;
        int left, top, width, height;
        std::wstring text;
        int fontHeight;
        bool bold;
    };
    const Sized sized[] = {
        {Label1Design, 50, 182, 98, 16, L"Selected File:", 13, true},
        {Label2Design, 337, 299, 103, 13, TextOf(Control(Label2Design)), 11, false}};
    for (const Sized& s : sized) {
        const RECT rect = RectIn(form, Control(s.design));
        const SIZE text = TextSize(s.text, s.fontHeight, s.bold);
        EXPECT_EQ(rect.left, s.left) << s.design.name;
        EXPECT_EQ(rect.top, s.top) << s.design.name;
        EXPECT_EQ(rect.right - rect.left, std::max<LONG>(s.width, text.cx)) << s.design.name;
        EXPECT_EQ(rect.bottom - rect.top, std::max<LONG>(s.height, text.cy)) << s.design.name;
    }
    // SmtE: as wide as the name in the bold form font.
    const RECT smtE = RectIn(form, Control(SmtEDesign));
    EXPECT_EQ(smtE.left, 176);
    EXPECT_EQ(smtE.top, 182);
    EXPECT_EQ(smtE.bottom - smtE.top, 20);
    EXPECT_EQ(smtE.right - smtE.left, TextSize(L"new.tvu", 13, true).cx);

    // Declaration order is stacking order: from the bottom up.
    std::vector<int> ids;
    for (HWND child = GetWindow(GetWindow(form, GW_CHILD), GW_HWNDLAST); child != nullptr;
         child = GetWindow(child, GW_HWNDPREV)) {
        ids.push_back(GetDlgCtrlID(child));
    }
    std::vector<int> declared;
    for (const Component& c : kComponents) {
        if (c.kind != ComponentKind::OpenDialog) {
            declared.push_back(c.id);
        }
    }
    EXPECT_EQ(ids, declared);
    EXPECT_TRUE(Boxes().empty());
}

struct StartCase {
    const char* name;
    const wchar_t* argument;
    const wchar_t* shown;
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class AppWindowStartTest : public AppWindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AppWindowStartTest, ShowsTheArgumentsNamePart) {
    Start(GetParam().argument, "timescale=0");
    const HWND smtE = Control(SmtEDesign);
    EXPECT_EQ(TextOf(smtE), GetParam().shown);
    const RECT rect = RectIn(Form(), smtE);
    EXPECT_EQ(rect.right - rect.left, TextSize(GetParam().shown, 13, true).cx);
    EXPECT_FALSE(IsWindowVisible(Control(SendingDesign)));
    EXPECT_FALSE(IsWindowVisible(Control(ToTheEndDesign)));
    EXPECT_TRUE(ButtonEnabled());
}

// The pixels of a `width` x `height` picture that `paint` draws on an off-screen canvas.
template <typename Paint>
std::vector<COLORREF> Painted(int width, int height, Paint paint) {
    const HDC screen = GetDC(nullptr);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = SelectObject(dc, bitmap);
    paint(dc, screen);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(GetPixel(dc, x, y));
        }
    }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// What the window shows in `rect` of `window`'s client area, from the screen.
std::vector<COLORREF> ScreenPixels(HWND window, const RECT& rect) {
    POINT origin{rect.left, rect.top};
    ClientToScreen(window, &origin);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    return Painted(width, height, [&](HDC dc, HDC screen) {
        BitBlt(dc, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    });
}

// `text` as SmtE should draw it in a control of that size: white bold form font on black,
// right-justified, read left to right, '&' as it is.
std::vector<COLORREF> DrawnName(const std::wstring& text, int width, int height) {
    return Painted(width, height, [&](HDC dc, HDC /*screen*/) {
        RECT rect{0, 0, width, height};
        FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNTEXT));
        const HFONT font = FormFont(13, true);
        const HGDIOBJ previous = SelectObject(dc, font);
        SetTextColor(dc, GetSysColor(COLOR_WINDOW));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                  DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, previous);
        DeleteObject(font);
    });
}

// SmtE on the screen: a name whose brackets or digits stand at its start or end reads as it
// is written (a right-to-left reading order would move them to the other end), and '&' shows.
TEST_P(AppWindowStartTest, DrawsTheNameLeftToRight) {
    Start(GetParam().argument, "timescale=0");
    const HWND form = Form();
    const RECT rect = RectIn(form, Control(SmtEDesign));
    if (rect.right == rect.left) {
        return;  // nothing to draw
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            return ScreenPixels(form, rect) ==
                   DrawnName(GetParam().shown, rect.right - rect.left, rect.bottom - rect.top);
        },
        5000))
        << "SmtE does not show \"" << Narrow(GetParam().shown) << "\" as expected";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, AppWindowStartTest,
    ::testing::Values(StartCase{"Backslash", L"C:\\fw\\new.tvu", L"new.tvu"},
                      StartCase{"DriveColonOnly", L"D:update.tvu", L"update.tvu"},
                      StartCase{"Ampersand", L"\"C:\\R&D\\R&D fw.tvu\"", L"R&D fw.tvu"},
                      StartCase{"BracketsFirst", L"C:\\fw\\(2)fw.tvu", L"(2)fw.tvu"},
                      StartCase{"BracketsInside", L"C:\\fw\\fw(2).tvu", L"fw(2).tvu"},
                      StartCase{"None", L"", L""}),
    [](const auto& param) { return std::string(param.param.name); });

// A name too long for the room up to the window's edge keeps its end in view: the control
// stops at the edge and the text read back is still the whole name part.
TEST_F(AppWindowTest, LongNameStopsAtTheWindowsEdge) {
    const std::wstring name = std::wstring(200, L'n') + L"tail.tvu";
    Start(L"C:\\fw\\" + name, "timescale=0");
    EXPECT_EQ(TextOf(Control(SmtEDesign)), name);
    const RECT rect = RectIn(Form(), Control(SmtEDesign));
    EXPECT_EQ(rect.left, 176);
    EXPECT_EQ(rect.right, 500);
}

// --- updates ------------------------------------------------------------------------------

// A click updates the device: the labels in the update's order, the button disabled until
// the success box is dismissed, and the file's payload in the device's flash.
TEST_F(AppWindowTest, ClickUpdatesTheDeviceAndShowsTheSuccessBox) {
    const fs::path file = WriteUpdate(L"fw.tvu", 6000);
    // Slow enough at every stage to be watched from outside.
    Start(L"\"" + file.wstring() + L"\"", "timescale=1;erase_ms=800;verify_ms=800");
    Click(Control(SpeedButton1Design));

    std::vector<Labels> seen;
    bool disabledWhileErasing = false;
    Box box;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<Box> boxes = Boxes();
        const Labels now = LabelsNow();
        if (seen.empty() || !(seen.back() == now)) {
            seen.push_back(now);
        }
        if (now.sending == L"Erasing...") {
            disabledWhileErasing = disabledWhileErasing || !ButtonEnabled();
        }
        if (!boxes.empty()) {
            box = boxes.front();
            return true;
        }
        return false;
    }));
    // The labels as the update orders them; brief states in between may show too.
    const std::vector<Labels> order = {
        {L"Erasing...", true, L"1 minute to complete the upgrade"},
        {L"Transmitting...", true, L"1 minute to complete the upgrade"},
        {L"Verifying...", false, L""},
    };
    auto at = seen.begin();
    for (const Labels& step : order) {
        at = std::find(at, seen.end(), step);
        EXPECT_NE(at, seen.end()) << "never saw " << Narrow(step.sending);
    }
    EXPECT_TRUE(disabledWhileErasing);

    EXPECT_EQ(box.caption, L"--- OK ---");
    EXPECT_EQ(box.text, L"Hardware updated correctly!");
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.icon);
    EXPECT_EQ(box.owner, Form());
    EXPECT_FALSE(box.topmost);
    EXPECT_EQ(LabelsNow(), Labels{});
    EXPECT_FALSE(ButtonEnabled());  // enabled once the box is dismissed
    Dismiss(box);
    EXPECT_TRUE(WaitFor([&] { return ButtonEnabled(); }));
    EXPECT_TRUE(Boxes().empty());

    const std::string payload = FileBytes(file).substr(16);
    EXPECT_EQ(FileBytes(FlashPath()), payload);
    EXPECT_EQ(ReadTrace().Closes(), 1u);
}

// The button's accelerator works although the button never takes the focus.
TEST_F(AppWindowTest, AltUStartsTheUpdateAndTheButtonNeverTakesTheFocus) {
    const fs::path file = WriteUpdate(L"fw.tvu", 1000);
    Start(L"\"" + file.wstring() + L"\"", "timescale=0;erase=nak");
    // A click on the button leaves the focus where it was.
    const DWORD thread = GetWindowThreadProcessId(Form(), nullptr);
    Click(Control(SpeedButton1Design));
    Box box = WaitForBox();
    EXPECT_EQ(box.text, L"Error on erasing the hardware!");
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_NE(GetGUIThreadInfo(thread, &info), 0);
    EXPECT_NE(info.hwndFocus, Control(SpeedButton1Design));
    Dismiss(box);
    ExpectEndWithoutBox();

    SetForegroundWindow(Form());
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == Form(); }, 5000));
    PressAlt('U');
    box = WaitForBox();
    EXPECT_EQ(box.text, L"Error on erasing the hardware!");
    Dismiss(box);
    ExpectEndWithoutBox();
    EXPECT_EQ(CountOf(ReadTrace().text, "[58 45"), 2u);  // two erase commands ("XE")
}

// A name outside the ANSI code page travels from the command line to the core intact.
TEST_F(AppWindowTest, NonAnsiPathUpdates) {
    const std::wstring name =
        L"\u03b5\u03bd\u03b7\u03bc\u03ad\u03c1\u03c9\u03c3\u03b7_"
        L"\u66f4\u65b0.tvu";
    const fs::path file = WriteUpdate(name, 2000);
    Start(L"\"" + file.wstring() + L"\"", "timescale=0");
    EXPECT_EQ(TextOf(Control(SmtEDesign)), name);
    Click(Control(SpeedButton1Design));
    const Box box = WaitForBox();
    EXPECT_EQ(box.caption, L"--- OK ---");
    Dismiss(box);
    EXPECT_EQ(FileBytes(FlashPath()), FileBytes(file).substr(16));
}

struct FailureCase {
    const char* name;
    std::string scenario;
    Driver driver;
    bool badFile;
    const wchar_t* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AppWindowFailureTest : public AppWindowTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Each stage's failure: its message under "!!! ERROR !!!", the labels down before the box,
// no success box after it, the button enabled again.
TEST_P(AppWindowFailureTest, ShowsTheStagesMessage) {
    const FailureCase& c = GetParam();
    const fs::path file = WriteUpdate(L"fw.tvu", 3000);
    if (c.badFile) {
        std::ofstream(file, std::ios::binary) << "not a Tolvex file at all";
    }
    Start(L"\"" + file.wstring() + L"\"", c.scenario, c.driver);
    Click(Control(SpeedButton1Design));
    const Box box = WaitForBox();
    EXPECT_EQ(box.caption, L"!!! ERROR !!!");
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.icon);
    EXPECT_EQ(box.owner, Form());
    EXPECT_EQ(LabelsNow(), Labels{}) << "a label still showed with the box";
    EXPECT_FALSE(ButtonEnabled());
    Dismiss(box);
    ExpectEndWithoutBox();
    EXPECT_EQ(LabelsNow(), Labels{});
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AppWindowFailureTest,
    ::testing::Values(
        FailureCase{"DriverNotFound", "timescale=0", Driver::None, false, L"FTD2XX.DLL not found"},
        FailureCase{"DriverIncomplete", "timescale=0", Driver::Incomplete, false,
                    L"Error interfacing FTD2XX.DLL"},
        FailureCase{"BadFile", "timescale=0", Driver::Simulator, true, L"File not readable!"},
        FailureCase{"NoDevice", "timescale=0;devices=0", Driver::Simulator, false,
                    L"Unable to connect to the hardware!"},
        FailureCase{"UnknownHardware", "timescale=0;id=Q:1.0000", Driver::Simulator, false,
                    L"Unknown hardware!"},
        FailureCase{"EraseRefused", "timescale=0;erase=nak", Driver::Simulator, false,
                    L"Error on erasing the hardware!"},
        FailureCase{"BlockNeverAcknowledged", "timescale=0;nak_block=2;nak_times=always",
                    Driver::Simulator, false, L"Error on transmitting data to hardware!"},
        FailureCase{"VerifyRefused", "timescale=0;verify=nak", Driver::Simulator, false,
                    L"Error on verifying the hardware!"},
        FailureCase{"CloseFails", "timescale=0;fail=close", Driver::Simulator, false,
                    L"Error on closing USB!"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the taskbar button ------------------------------------------------------------------

struct TaskbarCase {
    const char* name;
    const char* scenario;
    const wchar_t* caption;
};

class AppWindowTaskbarTest : public AppWindowTest,
                             public ::testing::WithParamInterface<TaskbarCase> {};

// Once Windows announces the taskbar button ("TaskbarButtonCreated" to the application window,
// which owns it; Wine's desktop never sends it, so the test does, as Explorer would), the
// update's progress goes through the system's taskbar list, and the update ends as ever.
TEST_P(AppWindowTaskbarTest, WithTheTaskbarButtonAnnouncedTheUpdateEndsAsEver) {
    const fs::path file = WriteUpdate(L"fw.tvu", 30000);
    Start(L"\"" + file.wstring() + L"\"", GetParam().scenario);
    const HWND application = GetWindow(Form(), GW_OWNER);
    ASSERT_NE(application, nullptr);
    ASSERT_NE(SendMessageTimeoutW(application, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0,
                                  0, SMTO_ABORTIFHUNG, 5000, nullptr),
              0);
    Click(Control(SpeedButton1Design));
    const Box box = WaitForBox();
    EXPECT_EQ(box.caption, GetParam().caption);
    Dismiss(box);
    ExpectEndWithoutBox();
    EXPECT_EQ(ReadTrace().Closes(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AppWindowTaskbarTest,
                         ::testing::Values(TaskbarCase{"Success", "timescale=0", L"--- OK ---"},
                                           TaskbarCase{"BlockNeverAcknowledged",
                                                       "timescale=0;nak_block=50;nak_times=always",
                                                       L"!!! ERROR !!!"}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- the file dialog ----------------------------------------------------------------------

// Without a file the click asks for one: the dialog's title and filter, no read-only box.
// Cancelled, nothing starts; used, the chosen file's name shows and the update runs.
TEST_F(AppWindowTest, DialogCancelledThenUsed) {
    const fs::path file = WriteUpdate(L"chosen.tvu", 2000);
    Start(L"", "timescale=0");
    const auto waitForDialog = [this] {
        Box dialog;
        EXPECT_TRUE(WaitFor([&] {
            for (const Box& box : Boxes()) {
                if (box.caption == L"Select the file to update the Tolvex hardware") {
                    dialog = box;
                    return true;
                }
            }
            return false;
        })) << "no file dialog";
        return dialog;
    };

    Click(Control(SpeedButton1Design));
    Box dialog = waitForDialog();
    ASSERT_NE(dialog.window, nullptr);
    EXPECT_EQ(dialog.owner, Form());
    const HWND types = GetDlgItem(dialog.window, 0x470);  // the file type list (cmb1)
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 1);
    wchar_t type[128] = {};
    SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
    EXPECT_STREQ(type, L"Tolvex files (*.tvu)");
    const HWND readOnly = GetDlgItem(dialog.window, 0x410);  // chx1
    EXPECT_TRUE(readOnly == nullptr || IsWindowVisible(readOnly) == 0);

    PostMessageW(dialog.window, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitFor([&] { return Boxes().empty(); }));
    EXPECT_EQ(TextOf(Control(SmtEDesign)), L"");
    EXPECT_TRUE(ButtonEnabled());
    Sleep(200);  // a started update would have loaded the driver by now
    EXPECT_FALSE(fs::exists(TracePath())) << "the driver was loaded after a cancel";

    Click(Control(SpeedButton1Design));
    dialog = waitForDialog();
    ASSERT_NE(dialog.window, nullptr);
    // The file name box: the dialog's one edit field.
    const HWND name = FindDescendant(dialog.window, L"Edit");
    ASSERT_NE(name, nullptr);
    const std::wstring path = file.wstring();
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(dialog.window, WM_COMMAND, IDOK, 0);
    Box box;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<Box> boxes = Boxes();
        if (boxes.size() == 1 && boxes[0].caption == L"--- OK ---") {
            box = boxes[0];
            return true;
        }
        return false;
    }));
    EXPECT_EQ(TextOf(Control(SmtEDesign)), L"chosen.tvu");
    Dismiss(box);
    EXPECT_TRUE(WaitFor([&] { return ButtonEnabled(); }));
    EXPECT_EQ(FileBytes(FlashPath()), FileBytes(file).substr(16));
}

// --- closing ------------------------------------------------------------------------------

// How the window is ended from outside.
enum class Ending {
    CloseButton,  // the main window's close button (WM_SYSCOMMAND, SC_CLOSE)
    Taskbar,      // the taskbar button's "Close window": WM_CLOSE to the application's window
    SessionEnd,   // log-off or shut-down: WM_QUERYENDSESSION, then WM_ENDSESSION
};
// What the window is doing meanwhile.
enum class Moment {
    Transfer,  // frames have reached the device
    Box,       // the erase failed and its error box is open
};

struct EndingCase {
    const char* name;
    Ending ending;
    Moment moment;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

class AppWindowEndingTest : public AppWindowTest,
                            public ::testing::WithParamInterface<EndingCase> {};

// However the window is ended, the program ends by itself with exit code 0, without a box
// after the request (an open box goes with the window, counting as dismissed), with the
// update stopped part-way and the device closed exactly once, its latency timer set back. The
// system ends the process once WM_ENDSESSION returns, so there all of that must be done by
// then.
TEST_P(AppWindowEndingTest, ReleasesTheDeviceAndEnds) {
    const EndingCase& c = GetParam();
    constexpr std::size_t kPayload = 200000;
    const fs::path file = WriteUpdate(L"fw.tvu", kPayload);
    HWND openBox = nullptr;
    if (c.moment == Moment::Transfer) {
        Start(L"\"" + file.wstring() + L"\"", "timescale=1;erase_ms=100");
        Click(Control(SpeedButton1Design));
        ASSERT_TRUE(WaitFor([&] { return ReadTrace().Frames() >= 3; }));
    } else {
        Start(L"\"" + file.wstring() + L"\"", "timescale=0;erase=nak");
        Click(Control(SpeedButton1Design));
        const Box box = WaitForBox();
        EXPECT_EQ(box.caption, L"!!! ERROR !!!");
        openBox = box.window;
    }
    EXPECT_EQ(ReadTrace().Closes(), 0u);  // released only once stopped or the box is gone

    switch (c.ending) {
        case Ending::CloseButton:
            PostMessageW(Form(), WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case Ending::Taskbar:
            PostMessageW(GetWindow(Form(), GW_OWNER), WM_CLOSE, 0, 0);
            break;
        case Ending::SessionEnd: {
            DWORD_PTR answer = 0;
            ASSERT_NE(SendMessageTimeoutW(Form(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                          SMTO_ABORTIFHUNG, kLongMs, &answer),
                      0);
            EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the window refused the log-off";
            ASSERT_NE(SendMessageTimeoutW(Form(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                          SMTO_ABORTIFHUNG, kLongMs, &answer),
                      0);
            const Trace released = ReadTrace();
            EXPECT_EQ(released.Closes(), 1u) << "WM_ENDSESSION returned before the device closed";
            EXPECT_TRUE(released.LatencyRestored())
                << "... or before its latency timer was set back";
            break;
        }
    }
    bool boxSeen = false;
    WaitFor([&] {
        for (const Box& box : Boxes()) {
            boxSeen = boxSeen || box.window != openBox;
        }
        return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
    });
    EXPECT_EQ(WaitForExit(), 0u);
    EXPECT_FALSE(boxSeen) << "a box showed after the request";
    const Trace trace = ReadTrace();
    EXPECT_EQ(trace.Closes(), 1u);
    EXPECT_TRUE(trace.LatencyRestored());
    if (c.moment == Moment::Transfer) {
        EXPECT_GE(trace.Frames(), 3u);
        EXPECT_LT(FileBytes(FlashPath()).size(), kPayload);  // stopped part-way
    }
}

// The window's own close button does nothing while a box is open (the box disables it), so
// that pair is not a case.
INSTANTIATE_TEST_SUITE_P(
    Requests, AppWindowEndingTest,
    ::testing::Values(EndingCase{"CloseButtonMidTransfer", Ending::CloseButton, Moment::Transfer},
                      EndingCase{"TaskbarMidTransfer", Ending::Taskbar, Moment::Transfer},
                      EndingCase{"SessionEndMidTransfer", Ending::SessionEnd, Moment::Transfer},
                      EndingCase{"TaskbarWithBoxOpen", Ending::Taskbar, Moment::Box},
                      EndingCase{"SessionEndWithBoxOpen", Ending::SessionEnd, Moment::Box}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the program file ---------------------------------------------------------------------

// The icon's three images and the manifest, as Windows reads them from the program.
TEST(AppResources, IconAndManifest) {
    const fs::path app = PathFromEnvironment("TOLVEX_APP");
    const HMODULE module = LoadLibraryExW(
        app.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);

    struct IconEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    WORD count = 0;
    std::memcpy(&count, data + 4, sizeof count);
    std::vector<std::string> images;
    for (WORD i = 0; i < count; ++i) {
        IconEntry entry{};
        std::memcpy(&entry, data + 6 + 14 * i, 14);
        images.push_back(std::to_string(entry.width) + "x" + std::to_string(entry.height) + "x" +
                         std::to_string(entry.bitCount));
    }
    EXPECT_EQ(images, (std::vector<std::string>{"16x16x8", "32x32x24", "54x54x24"}));

    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                           SizeofResource(module, manifest));
    for (const char* expected : {"level=\"asInvoker\"", "PerMonitorV2", "true/pm",
                                 "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\""}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    FreeLibrary(module);
}

}  // namespace
}  // namespace tolvex::app
