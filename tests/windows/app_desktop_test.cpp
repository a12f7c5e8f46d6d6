// The real tolvex-update.exe among the rest of the desktop, driven from another process as the
// shell and a screen reader reach it: files dropped on the window (WM_DROPFILES, as the shell
// posts it after a drag) and what the window answers through Active Accessibility.
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/form_design.h"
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

enum class Item { File, Folder };

struct Dropped {
    Item item;
    const wchar_t* name;
};

struct DropCase {
    const char* name;
    std::vector<Dropped> items;
    bool taken;
};

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class AppDropTest : public AppWindowTest, public ::testing::WithParamInterface<DropCase> {};

// Started with one file, the window is dropped something and clicked: a single update file
// replaces the file it had (its name shows and the device gets it); anything else is ignored
// without a box, and the click updates with the file it had. (The drop is posted before the
// click's input, and a window takes posted messages before input.)
TEST_P(AppDropTest, OneUpdateFileIsChosenAnythingElseIgnored) {
    const fs::path given = WriteUpdate(L"given.tvu", 3000);
    std::vector<fs::path> paths;
    for (const Dropped& d : GetParam().items) {
        paths.push_back(Folder() / d.name);
        if (d.item == Item::Folder) {
            fs::create_directory(paths.back());
        } else {
            WriteUpdate(d.name, 2000);
        }
    }
    Start(L"\"" + given.wstring() + L"\"", "timescale=0");
    EXPECT_NE(GetWindowLongW(Form(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0)
        << "the window does not accept dropped files";
    PostDrop(process_.hProcess, Form(), paths);
    if (GetParam().taken) {
        EXPECT_TRUE(WaitFor([&] {
            return TextOf(Control(SmtEDesign)) == GetParam().items[0].name;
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
    ::testing::Values(
        DropCase{"OneUpdateFile", {{Item::File, L"dropped.tvu"}}, true},
        DropCase{"ExtensionInCapitals", {{Item::File, L"DROPPED.TVU"}}, true},
        DropCase{"OtherExtension", {{Item::File, L"dropped.bin"}}, false},
        DropCase{"Folder", {{Item::Folder, L"folder.tvu"}}, false},
        DropCase{"TwoUpdateFiles", {{Item::File, L"a.tvu"}, {Item::File, L"b.tvu"}}, false}),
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

}  // namespace
}  // namespace tolvex::app
