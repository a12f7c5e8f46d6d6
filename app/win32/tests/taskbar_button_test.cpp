// The taskbar button applies the window logic's progress states through the shell's taskbar
// list: a recording list in its place shows each call, and Wine's own list shows the calls do
// no harm where the taskbar does nothing with them.
#include "app/win32/taskbar_button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex::app::win32 {
namespace {

using State = TaskbarProgress::State;

// Records every call; counts its references.
class RecordingList final : public TaskbarList3 {
  public:
    explicit RecordingList(std::vector<std::string>& calls) : calls_(calls) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        calls_.push_back("release");
        return --references;
    }
    HRESULT STDMETHODCALLTYPE HrInit() override { return Note("init"); }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return Note("add tab"); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return Note("delete tab"); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return Note("activate tab"); }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return Note("active alt"); }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override {
        return Note("fullscreen");
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed,
                                               ULONGLONG total) override {
        return Note(Of(window) + "value " + std::to_string(completed) + "/" +
                    std::to_string(total));
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, int flags) override {
        return Note(Of(window) + "state " + std::to_string(flags));
    }

    ULONG references = 1;
    HWND expected = nullptr;

  private:
    HRESULT Note(std::string call) {
        calls_.push_back(std::move(call));
        return S_OK;
    }
    // Calls for another window than the button's are marked.
    std::string Of(HWND window) const { return window == expected ? "" : "OTHER WINDOW "; }

    std::vector<std::string>& calls_;
};

class TaskbarButtonTest : public ::testing::Test {
  protected:
    TaskbarListFactory Recording() {
        return [this] {
            lists_.push_back(std::make_unique<RecordingList>(calls_));
            lists_.back()->expected = window_;
            return lists_.back().get();
        };
    }

    const HWND window_ = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    std::vector<std::string> calls_;
    std::vector<std::unique_ptr<RecordingList>> lists_;  // outlive the button
};

TEST_F(TaskbarButtonTest, EachStateBecomesItsTaskbarCalls) {
    TaskbarButton button(Recording());
    button.ButtonCreated(window_);
    calls_.clear();
    const struct {
        TaskbarProgress progress;
        std::vector<std::string> calls;
    } steps[] = {
        {{State::Indeterminate, 0}, {"state 1"}}, {{State::Normal, 0}, {"state 2", "value 0/100"}},
        {{State::Normal, 37}, {"value 37/100"}},  // the state stays: only the value moves
        {{State::Error, 37}, {"state 4"}},        // red where the transfer stopped
        {{State::None, 0}, {"state 0"}},
    };
    for (const auto& step : steps) {
        calls_.clear();
        button.Show(step.progress);
        EXPECT_EQ(calls_, step.calls) << "state " << static_cast<int>(step.progress.state) << ", "
                                      << step.progress.percent << " %";
    }
}

// Nothing is called before Windows says the button exists; what was shown meanwhile appears
// then. After an Explorer restart (the message again), a new list takes over.
TEST_F(TaskbarButtonTest, WaitsForTheButtonAndFollowsItsRebirth) {
    {
        TaskbarButton button(Recording());
        button.Show({State::Indeterminate, 0});
        button.Show({State::Normal, 12});
        EXPECT_TRUE(calls_.empty());
        EXPECT_TRUE(lists_.empty());
        button.ButtonCreated(window_);
        EXPECT_EQ(calls_, (std::vector<std::string>{"state 2", "value 12/100"}));
        calls_.clear();
        button.ButtonCreated(window_);
        ASSERT_EQ(lists_.size(), 2u);
        EXPECT_EQ(lists_[0]->references, 0u);
        EXPECT_EQ(calls_, (std::vector<std::string>{"release", "state 2", "value 12/100"}));
        calls_.clear();
    }
    EXPECT_EQ(calls_, std::vector<std::string>{"release"});
    EXPECT_EQ(lists_[1]->references, 0u);
}

// Without a taskbar list (none could be made) every state is shown to nobody, without harm.
TEST_F(TaskbarButtonTest, NoListNoCalls) {
    TaskbarButton button([] { return nullptr; });
    button.ButtonCreated(window_);
    button.Show({State::Normal, 50});
    button.Show({State::Error, 50});
    button.Show({});
    EXPECT_TRUE(calls_.empty());
}

// The shell's own taskbar list (Wine's), on a real window: every state goes through it.
TEST(TaskbarButtonShell, EveryStateGoesThroughTheSystemsList) {
    const HWND window = CreateWindowExW(0, L"STATIC", L"taskbar", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    {
        TaskbarButton button;
        button.ButtonCreated(window);
        // Wine 8 registers the shell's taskbar list (explorerframe): its vtable is the real one.
        EXPECT_TRUE(button.HasList());
        for (const TaskbarProgress progress :
             {TaskbarProgress{State::Indeterminate, 0}, TaskbarProgress{State::Normal, 0},
              TaskbarProgress{State::Normal, 99}, TaskbarProgress{State::Error, 99},
              TaskbarProgress{}}) {
            button.Show(progress);
        }
    }
    DestroyWindow(window);
}

}  // namespace
}  // namespace tolvex::app::win32
