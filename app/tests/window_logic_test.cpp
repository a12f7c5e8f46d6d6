// The window's behaviour without a toolkit, through a fake view whose "UI thread" is the test's
// own thread: the file from the argument or the dialog, one update per click on a worker,
// the worker's label changes and boxes carried to the UI thread while the worker waits, the
// button, and closing the window during an update or while a box is open. Updates run against
// the in-process simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/accessibility.h"
#include "app/form_texts.h"
#include "app/text_tools.h"
#include "app/window_logic.h"
#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/drop_cases.h"
#include "tests/support/sample_update.h"
#include "tests/support/temp_folder.h"

namespace tolvex::app {
namespace {

using namespace std::chrono_literals;
namespace sim = tolvex::sim;

constexpr auto kLong = 60s;  // a generous bound on waiting, never a measure

struct Box {
    BoxKind kind;
    std::u16string caption;
    std::u16string text;
};

// Records what the logic does to the window, in order, as the UI thread sees it.
class FakeView final : public WindowView {
  public:
    void ShowFileName(std::u16string_view namePart) override {
        Note("name " + Utf8(namePart));
        shownName = namePart;
    }
    void SetButtonEnabled(bool enabled) override {
        Note(enabled ? "button on" : "button off");
        buttonEnabled = enabled;
    }
    // Also checks that the worker waits while the window changes: a worker that ran on would
    // reach the device meanwhile (at time scale 0 within microseconds).
    void SetStatusText(std::u16string_view text) override {
        Note("status " + Utf8(text));
        const std::size_t bytes = sim::Inspect().hostBytes.size();
        framesAtStatus.push_back(sim::Inspect().frames.size());
        std::this_thread::sleep_for(20ms);
        workerRanOn = workerRanOn || sim::Inspect().hostBytes.size() != bytes;
    }
    void SetStatusVisible(bool visible) override {
        Note(visible ? "status shown" : "status hidden");
        statusVisible = visible;
    }
    void SetEstimateText(std::u16string_view text) override { Note("estimate " + Utf8(text)); }
    void SetEstimateVisible(bool visible) override {
        Note(visible ? "estimate shown" : "estimate hidden");
        estimateVisible = visible;
    }
    void ShowBox(BoxKind kind, std::u16string_view caption, std::u16string_view text) override {
        Note("box " + Utf8(caption) + " " + Utf8(text));
        boxes.push_back({kind, std::u16string(caption), std::u16string(text)});
        labelsUpWhenBoxShown = labelsUpWhenBoxShown || statusVisible || estimateVisible;
        if (whileBoxOpen) {
            whileBoxOpen();
        }
    }
    bool ExecuteOpenDialog(std::u16string_view title, std::u16string_view filter,
                           std::u16string& fileName) override {
        Note("dialog");
        dialogTitle = title;
        dialogFilter = filter;
        return dialogAnswer && dialogAnswer(fileName);
    }
    void WakeUiThread() override {
        {
            const std::lock_guard guard(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }
    void UpdateEnded(UpdateResult result) override {
        Note("ended");
        ended.push_back(result);
    }
    // Kept apart from `events`: what the taskbar shows, and how many boxes had opened by then.
    void SetTaskbarProgress(const TaskbarProgress& progress) override {
        offUiThread = offUiThread || std::this_thread::get_id() != uiThread_;
        taskbar.push_back({progress, boxes.size()});
    }

    // The UI thread's event loop: runs the worker's calls until `done` holds (true) or a long
    // time has passed (false). Also looks at `done` every few milliseconds, for conditions
    // that no window call announces (what the device has seen).
    bool PumpUntil(WindowLogic& logic, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, 5ms, [&] { return woken_; });
                woken_ = false;
            }
            logic.RunPending();
        }
        return true;
    }

    struct TaskbarCall {
        TaskbarProgress progress;
        std::size_t boxesBefore;  // boxes opened before this call
    };

    std::vector<std::string> events;
    std::vector<Box> boxes;
    std::vector<TaskbarCall> taskbar;
    std::vector<UpdateResult> ended;
    std::vector<std::size_t> framesAtStatus;  // frames the device had when each status came
    std::u16string shownName;
    std::u16string dialogTitle;
    std::u16string dialogFilter;
    bool buttonEnabled = true;
    bool statusVisible = false;
    bool estimateVisible = false;
    bool labelsUpWhenBoxShown = false;
    bool offUiThread = false;  // a window call came from another thread
    bool workerRanOn = false;  // the device heard from the worker during a status change
    std::function<bool(std::u16string&)> dialogAnswer;
    std::function<void()> whileBoxOpen;
    std::function<void(const std::string&)> onEvent;  // told each event as it is noted

  private:
    void Note(std::string event) {
        if (std::this_thread::get_id() != uiThread_) {
            offUiThread = true;
        }
        if (onEvent) {
            onEvent(event);
        }
        events.push_back(std::move(event));
    }

    std::thread::id uiThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

UpdateOptions Simulator(const char* scenarioText) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(scenarioText, scenario, error)) << error;
    sim::InstallSimulator(scenario, sim::Recording::On);
    UpdateOptions options;
    options.access =
        MakeDeviceAccess({[](D2xxBinding& binding) { return sim::BindInProcess(binding); }});
    return options;
}

class WindowLogicTest : public ::testing::Test {
  protected:
    std::u16string WriteFile(const std::string& name, std::size_t payload) {
        return Utf16(folder_.Write(name, {tolvex::testing::SampleUpdateFile(payload)}));
    }

    tolvex::testing::TempFolder folder_;
    FakeView view_;
};

// --- text helpers -------------------------------------------------------------------------

struct NamePartCase {
    const char* name;
    std::u16string path;
    std::u16string shown;
};

class NamePartTest : public ::testing::TestWithParam<NamePartCase> {};

TEST_P(NamePartTest, IsEverythingAfterTheLastDelimiterCutTo256) {
    EXPECT_EQ(NamePart(GetParam().path), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NamePartTest,
    ::testing::Values(
        NamePartCase{"Backslash", u"C:\\fw\\new.tvu", u"new.tvu"},
        NamePartCase{"DriveColonOnly", u"D:update.tvu", u"update.tvu"},
        NamePartCase{"Slash", u"/home/user/fw/x.tvu", u"x.tvu"},
        NamePartCase{"SlashFromQtDialogOnWindows", u"C:/fw/y.tvu", u"y.tvu"},
        NamePartCase{"LastDelimiterWins", u"a/b\\c:d.tvu", u"d.tvu"},
        NamePartCase{"NoDelimiter", u"plain.tvu", u"plain.tvu"},
        NamePartCase{"EndsInDelimiter", u"C:\\fw\\", u""}, NamePartCase{"Empty", u"", u""},
        NamePartCase{"Exactly256Kept", std::u16string(256, u'n'), std::u16string(256, u'n')},
        NamePartCase{"Cut257To256", u"C:\\" + std::u16string(257, u'n'), std::u16string(256, u'n')},
        // A character outside the BMP straddling the cut is dropped whole, not split.
        NamePartCase{"SurrogatePairAtTheCut", std::u16string(255, u'n') + u"\U0001F600x",
                     std::u16string(255, u'n')}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TextTools, AcceleratorIsTheCharacterAfterTheAmpersand) {
    EXPECT_EQ(AcceleratorOf(u"&Update the product"), u'U');
    EXPECT_EQ(AcceleratorOf(u"Up&date"), u'D');
    EXPECT_EQ(AcceleratorOf(u"R&&D only"), 0);
    EXPECT_EQ(AcceleratorOf(u"R&&D &now"), u'N');
    EXPECT_EQ(AcceleratorOf(u"none&"), 0);
}

TEST(TextTools, AccessibleNameLeavesOutTheAcceleratorMark) {
    EXPECT_EQ(WithoutAccelerator(u"&Update the product"), u"Update the product");
    EXPECT_EQ(WithoutAccelerator(u"R&&D &now"), u"R&D now");
    EXPECT_EQ(WithoutAccelerator(u"plain"), u"plain");
    EXPECT_EQ(WithoutAccelerator(u"end&"), u"end&");
}

TEST(TextTools, FilterEntriesArePairs) {
    const std::vector<FilterEntry> entries = FilterEntries(u"Images | *.png;*.bmp|All|*|odd");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].description, u"Images");
    EXPECT_EQ(entries[0].patterns, u"*.png;*.bmp");
    EXPECT_EQ(entries[1].description, u"All");
    EXPECT_EQ(entries[1].patterns, u"*");
    const std::vector<FilterEntry> ours = FilterEntries(kDialogFilter);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].description, u"Tolvex files (*.tvu)");
    EXPECT_EQ(ours[0].patterns, u"*.tvu");
}

// --- start-up and the click ---------------------------------------------------------------

TEST_F(WindowLogicTest, TheArgumentIsTheFileAndItsNamePartIsShown) {
    WindowLogic withFile(view_, u"C:\\fw\\new.tvu");
    EXPECT_EQ(withFile.FileName(), u"C:\\fw\\new.tvu");
    EXPECT_EQ(withFile.ShownName(), u"new.tvu");
    WindowLogic without(view_, u"");
    EXPECT_EQ(without.ShownName(), u"");
}

TEST_F(WindowLogicTest, SuccessfulUpdateRunsOnTheWorkerAndEndsWithTheSuccessBox) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator("timescale=0"));
    logic.FileSave1Execute();
    // Disabled by the click itself, before the worker can reach the window.
    ASSERT_FALSE(view_.events.empty());
    EXPECT_EQ(view_.events.front(), "button off");
    EXPECT_TRUE(logic.Updating());
    EXPECT_TRUE(logic.UpdateRunning());
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));

    const std::vector<std::string> expected = {
        "button off",      "status Erasing...",
        "status shown",    "estimate 1 minute to complete the upgrade",
        "estimate shown",  "status Transmitting...",
        "estimate hidden", "status Verifying...",
        "status hidden",   "box --- OK --- Hardware updated correctly!",
        "button on",       "ended",
    };
    EXPECT_EQ(view_.events, expected);
    EXPECT_FALSE(view_.offUiThread);
    EXPECT_EQ(view_.boxes.at(0).kind, BoxKind::Information);
    EXPECT_EQ(view_.ended, std::vector<UpdateResult>{UpdateResult::Ok});
    EXPECT_FALSE(logic.Updating());
    EXPECT_TRUE(logic.WaitForUpdate(kLong));
    // The worker waited for each label change: when "Transmitting..." reached the window no
    // frame had reached the device yet, and the whole file had by "Verifying...".
    EXPECT_FALSE(view_.workerRanOn);
    ASSERT_EQ(view_.framesAtStatus.size(), 3u);
    EXPECT_EQ(view_.framesAtStatus[1], 0u);
    EXPECT_EQ(view_.framesAtStatus[2], 12u);  // 3000 payload bytes: 12 frames
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(seen.flash.size(), 3000u);
    EXPECT_EQ(seen.closes, seen.opens);
    EXPECT_EQ(seen.releases, seen.binds);
}

struct FailureCase {
    const char* name;
    const char* scenario;
    const char* message;
};

class WindowLogicFailureTest : public WindowLogicTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowLogicFailureTest, ShowsOneErrorBoxWithLabelsDownThenEnablesTheButton) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator(GetParam().scenario));
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    ASSERT_EQ(view_.boxes.size(), 1u);  // the error, and no success box after it
    EXPECT_EQ(view_.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(view_.boxes[0].caption, u"!!! ERROR !!!");
    EXPECT_EQ(Utf8(view_.boxes[0].text), GetParam().message);
    EXPECT_FALSE(view_.labelsUpWhenBoxShown);
    EXPECT_EQ(view_.events.back(), "ended");
    EXPECT_TRUE(view_.buttonEnabled);
    EXPECT_FALSE(view_.offUiThread);
    EXPECT_NE(view_.ended.at(0), UpdateResult::Ok);
}

INSTANTIATE_TEST_SUITE_P(Stages, WindowLogicFailureTest,
                         ::testing::Values(FailureCase{"NoDevice", "timescale=0;devices=0",
                                                       "Unable to connect to the hardware!"},
                                           FailureCase{"EraseRefused", "timescale=0;erase=nak",
                                                       "Error on erasing the hardware!"},
                                           FailureCase{"CloseFails", "timescale=0;fail=close",
                                                       "Error on closing USB!"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowLogicTest, ClicksWhileAnUpdateRunsStartNothing) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator("timescale=0"));
    logic.FileSave1Execute();
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    logic.FileSave1Execute();  // a queued click arriving while the box was open: already over
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return view_.ended.size() == 2; }));
    EXPECT_EQ(sim::Inspect().binds, 2u);
    EXPECT_EQ(view_.boxes.size(), 2u);
}

TEST_F(WindowLogicTest, WithoutAFileTheDialogAsksAndCancelStartsNothing) {
    WindowLogic logic(view_, u"", Simulator("timescale=0"));
    logic.FileSave1Execute();
    EXPECT_EQ(view_.events, std::vector<std::string>{"dialog"});
    EXPECT_EQ(view_.dialogTitle, u"Select the file to update the Tolvex hardware");
    EXPECT_EQ(view_.dialogFilter, u"Tolvex files (*.tvu)|*.tvu");
    EXPECT_FALSE(logic.Updating());
    EXPECT_FALSE(logic.UpdateRunning());
    EXPECT_EQ(logic.FileName(), u"");
    // Still no file: the next click asks again.
    logic.FileSave1Execute();
    EXPECT_EQ(view_.events, (std::vector<std::string>{"dialog", "dialog"}));
    EXPECT_EQ(sim::Inspect().binds, 0u);
}

TEST_F(WindowLogicTest, TheFileChosenInTheDialogIsShownAndKeptForLaterClicks) {
    const std::u16string chosen = WriteFile("chosen.tvu", 3000);
    WindowLogic logic(view_, u"", Simulator("timescale=0"));
    view_.dialogAnswer = [&](std::u16string& fileName) {
        fileName = chosen;
        return true;
    };
    logic.FileSave1Execute();
    ASSERT_GE(view_.events.size(), 3u);
    EXPECT_EQ(view_.events[0], "dialog");
    EXPECT_EQ(view_.events[1], "name chosen.tvu");
    EXPECT_EQ(view_.events[2], "button off");
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return view_.ended.size() == 1; }));
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return view_.ended.size() == 2; }));
    EXPECT_EQ(std::count(view_.events.begin(), view_.events.end(), "dialog"), 1);
    EXPECT_EQ(view_.ended, (std::vector<UpdateResult>{UpdateResult::Ok, UpdateResult::Ok}));
    EXPECT_EQ(logic.FileName(), chosen);
}

// --- files dropped on the window ----------------------------------------------------------

using tolvex::testing::DropCase;
using tolvex::testing::DroppedKind;

class WindowLogicDropTest : public WindowLogicTest, public ::testing::WithParamInterface<DropCase> {
  protected:
    // The dropped items as a view hands them over: paths in the test's folder, empty for an
    // item that is not a local file.
    std::vector<std::u16string> Items() {
        std::vector<std::u16string> paths;
        for (const std::filesystem::path& path :
             tolvex::testing::MakeDroppedItems(folder_.Path(), GetParam())) {
            paths.push_back(path.empty() ? u"" : Utf16(path.string()));
        }
        return paths;
    }
};

// Without a file yet: a taken drop is the dialog's choice (its name shows, the click updates
// with it at once); anything else changes nothing, and the click still asks.
TEST_P(WindowLogicDropTest, OneFileTheDialogWouldShowIsChosen) {
    WindowLogic logic(view_, u"", Simulator("timescale=0"));
    const std::vector<std::u16string> items = Items();
    EXPECT_EQ(logic.TakesDrop(items), GetParam().taken);
    EXPECT_EQ(logic.FilesDropped(items), GetParam().taken);
    EXPECT_TRUE(view_.boxes.empty());
    if (!GetParam().taken) {
        EXPECT_TRUE(view_.events.empty());
        EXPECT_EQ(logic.FileName(), u"");
        logic.FileSave1Execute();
        EXPECT_EQ(view_.events, std::vector<std::string>{"dialog"});
        return;
    }
    EXPECT_EQ(logic.FileName(), items.front());
    EXPECT_EQ(view_.events, std::vector<std::string>{"name " + Utf8(NamePart(items.front()))});
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    EXPECT_EQ(std::count(view_.events.begin(), view_.events.end(), "dialog"), 0);
    EXPECT_EQ(view_.ended, std::vector<UpdateResult>{UpdateResult::Ok});
    EXPECT_EQ(sim::Inspect().flash.size(), tolvex::testing::kDroppedPayload);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, WindowLogicDropTest,
    ::testing::Values(
        DropCase{"OneUpdateFile", {{DroppedKind::File, "dropped.tvu"}}, true},
        DropCase{"ExtensionInCapitals", {{DroppedKind::File, "DROPPED.TVU"}}, true},
        DropCase{"OtherExtension", {{DroppedKind::File, "dropped.bin"}}, false},
        DropCase{"ExtensionNotLast", {{DroppedKind::File, "dropped.tvu.bak"}}, false},
        DropCase{"NoExtension", {{DroppedKind::File, "tvu"}}, false},
        DropCase{"FolderNamedLikeAFile", {{DroppedKind::Folder, "folder.tvu"}}, false},
        DropCase{"MissingFile", {{DroppedKind::Missing, "gone.tvu"}}, false},
        DropCase{"NotALocalFile", {{DroppedKind::NotLocal, ""}}, false},
        DropCase{
            "TwoUpdateFiles", {{DroppedKind::File, "a.tvu"}, {DroppedKind::File, "b.tvu"}}, false},
        DropCase{
            "FileAndFolder", {{DroppedKind::File, "a.tvu"}, {DroppedKind::Folder, "dir"}}, false},
        DropCase{"Nothing", {}, false}),
    [](const auto& param) { return std::string(param.param.name); });

// A drop replaces the command line's file for every later click.
TEST_F(WindowLogicTest, ADroppedFileReplacesTheKnownOne) {
    WindowLogic logic(view_, WriteFile("given.tvu", 3000), Simulator("timescale=0"));
    const std::u16string dropped = WriteFile("dropped.tvu", 2000);
    ASSERT_TRUE(logic.FilesDropped({dropped}));
    EXPECT_EQ(view_.shownName, u"dropped.tvu");
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    EXPECT_EQ(sim::Inspect().flash.size(), 2000u);
}

// While an update runs (the success box included) and while the dialog is open, nothing
// dropped is taken; once the update has ended, a drop is taken again.
TEST_F(WindowLogicTest, DropsAreIgnoredWhileAnUpdateRunsOrTheDialogIsOpen) {
    const std::u16string given = WriteFile("given.tvu", 3000);
    const std::u16string dropped = WriteFile("dropped.tvu", 2000);
    WindowLogic logic(view_, u"", Simulator("timescale=0"));
    bool takenWithDialogOpen = true;
    view_.dialogAnswer = [&](std::u16string& fileName) {
        takenWithDialogOpen = logic.TakesDrop({dropped}) || logic.FilesDropped({dropped});
        fileName = given;
        return true;
    };
    bool takenWithBoxOpen = true;
    view_.whileBoxOpen = [&] {
        takenWithBoxOpen = logic.TakesDrop({dropped}) || logic.FilesDropped({dropped});
    };
    logic.FileSave1Execute();
    EXPECT_FALSE(takenWithDialogOpen);
    EXPECT_FALSE(logic.TakesDrop({dropped}));
    EXPECT_FALSE(logic.FilesDropped({dropped}));
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    EXPECT_FALSE(takenWithBoxOpen);
    EXPECT_EQ(logic.FileName(), given);
    EXPECT_EQ(std::count(view_.events.begin(), view_.events.end(), "name dropped.tvu"), 0);
    EXPECT_EQ(sim::Inspect().flash.size(), 3000u);

    EXPECT_TRUE(logic.FilesDropped({dropped}));
    EXPECT_EQ(view_.events.back(), "name dropped.tvu");
    logic.WindowClosed();
    EXPECT_FALSE(logic.FilesDropped({given}));
    EXPECT_EQ(logic.FileName(), dropped);
}

// --- the taskbar -------------------------------------------------------------------------

// What the taskbar was told, one word each: "busy" (the erase), "37%", "error 37%", "none".
std::vector<std::string> Shown(const std::vector<FakeView::TaskbarCall>& calls) {
    std::vector<std::string> shown;
    for (const FakeView::TaskbarCall& call : calls) {
        const TaskbarProgress& p = call.progress;
        switch (p.state) {
            case TaskbarProgress::State::None:
                shown.push_back("none");
                break;
            case TaskbarProgress::State::Indeterminate:
                shown.push_back("busy");
                break;
            case TaskbarProgress::State::Normal:
                shown.push_back(std::to_string(p.percent) + "%");
                break;
            case TaskbarProgress::State::Error:
                shown.push_back("error " + std::to_string(p.percent) + "%");
                break;
        }
    }
    return shown;
}

// 240 blocks: every whole percent once, however many blocks share it, and nothing else but the
// erase before and "none" before the success box.
TEST_F(WindowLogicTest, TheTaskbarShowsTheEraseThenEachWholePercentThenNothing) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 60000), Simulator("timescale=0"));
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    std::vector<std::string> expected = {"busy"};
    for (unsigned percent = 0; percent <= 100; ++percent) {
        expected.push_back(std::to_string(percent) + "%");
    }
    expected.push_back("none");
    EXPECT_EQ(Shown(view_.taskbar), expected);
    // Cleared when the update returned, before the success box.
    EXPECT_EQ(view_.taskbar.back().boxesBefore, 0u);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_FALSE(view_.offUiThread);
}

struct TaskbarFailureCase {
    const char* name;
    const char* scenario;
    std::vector<std::string> shown;  // ends in the error, then "none"
};

void PrintTo(const TaskbarFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowLogicTaskbarFailureTest : public WindowLogicTest,
                                      public ::testing::WithParamInterface<TaskbarFailureCase> {};

// The error state while the box is up, wherever the update failed; nothing once it is gone.
TEST_P(WindowLogicTaskbarFailureTest, ShowsTheErrorWhileTheBoxIsUp) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator(GetParam().scenario));
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    EXPECT_EQ(Shown(view_.taskbar), GetParam().shown);
    ASSERT_GE(view_.taskbar.size(), 2u);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.taskbar.rbegin()[1].boxesBefore, 0u);  // the error, before its box
    EXPECT_EQ(view_.taskbar.back().boxesBefore, 1u);       // "none", after it
    EXPECT_FALSE(view_.offUiThread);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, WindowLogicTaskbarFailureTest,
    ::testing::Values(
        TaskbarFailureCase{"NoDevice", "timescale=0;devices=0", {"error 0%", "none"}},
        TaskbarFailureCase{"EraseRefused", "timescale=0;erase=nak", {"busy", "error 0%", "none"}},
        // 12 blocks; the 6th is never acknowledged (its call still counts).
        TaskbarFailureCase{
            "BlockNeverAcknowledged",
            "timescale=0;nak_block=5;nak_times=always",
            {"busy", "0%", "8%", "16%", "25%", "33%", "41%", "50%", "error 50%", "none"}},
        TaskbarFailureCase{"VerifyRefused",
                           "timescale=0;verify=nak",
                           {"busy", "0%", "8%", "16%", "25%", "33%", "41%", "50%", "58%", "66%",
                            "75%", "83%", "91%", "100%", "error 100%", "none"}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- keeping the computer awake -----------------------------------------------------------

// Stands in for the system's way: counts the holds alive and notes the threads that take and
// let go of them.
class FakeAwake {
  public:
    desktop::KeepAwake Way() {
        return [this] {
            const std::lock_guard guard(mutex_);
            ++asked_;
            takers_.push_back(std::this_thread::get_id());
            return desktop::AwakeRequest{std::make_unique<Hold>(*this), "held by the test"};
        };
    }
    int Asked() const {
        const std::lock_guard guard(mutex_);
        return asked_;
    }
    int Alive() const {
        const std::lock_guard guard(mutex_);
        return alive_;
    }
    // Every hold was taken and let go on one thread, and that is not `other`.
    bool OneThreadOtherThan(std::thread::id other) const {
        const std::lock_guard guard(mutex_);
        std::vector<std::thread::id> all = takers_;
        all.insert(all.end(), releasers_.begin(), releasers_.end());
        return !all.empty() && std::all_of(all.begin(), all.end(), [&](std::thread::id id) {
            return id == all.front() && id != other;
        });
    }

  private:
    class Hold final : public desktop::AwakeHold {
      public:
        explicit Hold(FakeAwake& owner) : owner_(owner) { ++owner_.alive_; }
        ~Hold() override {
            const std::lock_guard guard(owner_.mutex_);
            --owner_.alive_;
            owner_.releasers_.push_back(std::this_thread::get_id());
        }

      private:
        FakeAwake& owner_;
    };

    mutable std::mutex mutex_;
    int asked_ = 0;
    int alive_ = 0;  // taken under mutex_ by the way, which makes the hold
    std::vector<std::thread::id> takers_;
    std::vector<std::thread::id> releasers_;
};

struct AwakeCase {
    const char* name;
    const char* scenario;
    BoxKind box;
    bool heldWhileBoxIsUp;
};

void PrintTo(const AwakeCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowLogicAwakeTest : public WindowLogicTest,
                             public ::testing::WithParamInterface<AwakeCase> {};

// Held on the worker from the connect through the erase and the transfer; let go when the update
// returns: after an error box (the link is still open under it), before the success box.
TEST_P(WindowLogicAwakeTest, HeldFromTheConnectUntilTheUpdateReturns) {
    FakeAwake awake;
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator(GetParam().scenario));
    logic.KeepAwakeWith(awake.Way());
    std::vector<std::string> held;
    view_.onEvent = [&](const std::string& event) {
        if (event.rfind("status", 0) == 0 || event.rfind("box", 0) == 0) {
            held.push_back(event + (awake.Alive() == 1 ? ": held" : ": not held"));
        }
    };
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].kind, GetParam().box);
    EXPECT_EQ(held.front(), "status Erasing...: held");
    const std::string atBox = held.back();
    EXPECT_EQ(atBox.substr(atBox.rfind(':')),
              GetParam().heldWhileBoxIsUp ? ": held" : ": not held");
    if (GetParam().box == BoxKind::Information) {
        EXPECT_EQ(held, (std::vector<std::string>{
                            "status Erasing...: held", "status shown: held",
                            "status Transmitting...: held", "status Verifying...: held",
                            "status hidden: held",
                            "box --- OK --- Hardware updated correctly!: not held"}));
    }
    ASSERT_TRUE(logic.WaitForUpdate(kLong));
    EXPECT_EQ(awake.Asked(), 1);
    EXPECT_EQ(awake.Alive(), 0);
    EXPECT_TRUE(awake.OneThreadOtherThan(std::this_thread::get_id()));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WindowLogicAwakeTest,
    ::testing::Values(AwakeCase{"Success", "timescale=0", BoxKind::Information, false},
                      AwakeCase{"EraseRefused", "timescale=0;erase=nak", BoxKind::Error, true},
                      AwakeCase{"VerifyRefused", "timescale=0;verify=nak", BoxKind::Error, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowLogicTest, AFileThatFailsItsChecksKeepsNothingAwake) {
    FakeAwake awake;
    WindowLogic logic(view_, Utf16(folder_.Write("not-an-update.tvu", {"plain text"})),
                      Simulator("timescale=0"));
    logic.KeepAwakeWith(awake.Way());
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.ended.empty(); }));
    EXPECT_EQ(view_.ended.at(0), UpdateResult::FileNotReadable);
    EXPECT_EQ(awake.Asked(), 0);
}

// --- closing the window -------------------------------------------------------------------

// Closing mid-transfer: frames have reached the device, the transfer stops after its block,
// the link is closed once, the library released, and the window hears nothing more.
TEST_F(WindowLogicTest, ClosingDuringTheTransferStopsItAndLetsTheWorkerGo) {
    FakeAwake awake;
    auto logic = std::make_unique<WindowLogic>(view_, WriteFile("fw.tvu", 200000),
                                               Simulator("timescale=1;erase_ms=100"));
    logic->KeepAwakeWith(awake.Way());
    logic->FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(*logic, [] { return sim::Inspect().frames.size() >= 3; }));
    const std::size_t eventsAtClose = view_.events.size();
    const std::size_t taskbarAtClose = view_.taskbar.size();
    EXPECT_EQ(awake.Alive(), 1);
    logic->WindowClosed();

    ASSERT_TRUE(logic->WaitForUpdate(kLong));
    logic->RunPending();  // nothing is left to run
    EXPECT_EQ(view_.events.size(), eventsAtClose);
    EXPECT_EQ(view_.taskbar.size(), taskbarAtClose);
    EXPECT_EQ(awake.Alive(), 0);  // the stopped update let the computer sleep again
    EXPECT_EQ(awake.Asked(), 1);
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_TRUE(view_.ended.empty());
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_LT(seen.flash.size(), 200000u);  // stopped part-way
    ASSERT_EQ(seen.handles.size(), 1u);
    EXPECT_EQ(seen.handles[0].closes, 1u);
    EXPECT_EQ(seen.releases, 1u);
    EXPECT_EQ(EndAfterEventLoop(*logic, 7), 7);
}

// The logic (and its window) destroyed while the worker still streams: the worker never
// touches them again (under ASan a stray touch is caught) and still releases everything.
TEST_F(WindowLogicTest, DestroyedDuringTheTransferTheWorkerEndsAlone) {
    auto logic = std::make_unique<WindowLogic>(view_, WriteFile("fw.tvu", 200000),
                                               Simulator("timescale=1;erase_ms=100"));
    logic->FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(*logic, [] { return sim::Inspect().frames.size() >= 3; }));
    const std::size_t eventsAtClose = view_.events.size();
    logic.reset();
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (sim::Inspect().releases == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim::Inspect().releases, 1u);
    EXPECT_EQ(sim::Inspect().handles.at(0).closes, 1u);
    EXPECT_EQ(view_.events.size(), eventsAtClose);
}

struct BoxCloseCase {
    const char* name;
    const char* scenario;
    BoxKind kind;
};

class WindowLogicBoxCloseTest : public WindowLogicTest,
                                public ::testing::WithParamInterface<BoxCloseCase> {};

// Closing the window while a box is open: the box counts as dismissed, nothing after it
// reaches the window (no success box, no enabled button), and the update ends releasing all.
TEST_P(WindowLogicBoxCloseTest, ClosingWhileABoxIsOpenEndsTheUpdate) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator(GetParam().scenario));
    std::size_t eventsAtClose = 0;
    bool linkOpenWhileBoxOpen = false;
    view_.whileBoxOpen = [&] {
        const sim::Snapshot seen = sim::Inspect();
        linkOpenWhileBoxOpen = seen.closes < seen.opens;
        eventsAtClose = view_.events.size();
        logic.WindowClosed();
    };
    logic.FileSave1Execute();
    ASSERT_TRUE(view_.PumpUntil(logic, [&] { return !view_.boxes.empty(); }));
    ASSERT_TRUE(logic.WaitForUpdate(kLong));
    logic.RunPending();
    EXPECT_EQ(view_.events.size(), eventsAtClose);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].kind, GetParam().kind);
    EXPECT_TRUE(view_.ended.empty());
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(linkOpenWhileBoxOpen, GetParam().kind == BoxKind::Error);
    ASSERT_EQ(seen.handles.size(), 1u);
    EXPECT_EQ(seen.handles[0].closes, 1u);
    EXPECT_EQ(seen.releases, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, WindowLogicBoxCloseTest,
    ::testing::Values(BoxCloseCase{"ErrorBox", "timescale=0;erase=nak", BoxKind::Error},
                      BoxCloseCase{"SuccessBox", "timescale=0", BoxKind::Information}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WindowLogicTest, AClickAfterTheWindowClosedStartsNothing) {
    WindowLogic logic(view_, WriteFile("fw.tvu", 3000), Simulator("timescale=0"));
    logic.WindowClosed();
    logic.FileSave1Execute();
    EXPECT_TRUE(view_.events.empty());
    EXPECT_FALSE(logic.UpdateRunning());
    EXPECT_EQ(sim::Inspect().binds, 0u);
}

// A worker that never comes back from the driver: once the window has closed the program
// still ends, with the event loop's exit code, after the grace period.
TEST(WindowLogicDeathTest, AWorkerStuckInTheDriverDoesNotKeepTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeView view;
            UpdateOptions options;
            options.access = MakeDeviceAccess({[](D2xxBinding&) {
                static std::mutex mutex;
                static std::condition_variable never;
                std::unique_lock lock(mutex);
                never.wait(lock, [] { return false; });
                return D2xxBindResult::NotFound;
            }});
            WindowLogic logic(view, u"C:\\fw\\new.tvu", options);
            logic.FileSave1Execute();
            EndAfterEventLoop(logic, 0);
            std::exit(3);  // not reached: the process ends inside EndAfterEventLoop
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvex::app
