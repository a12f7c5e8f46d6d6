#include "desktop/keep_awake_win32.h"

#include <utility>

namespace tolvex::desktop {
namespace {

// The calling thread's request that the system stay awake, cleared when this goes.
class ThreadExecutionState final : public AwakeHold {
  public:
    explicit ThreadExecutionState(SetExecutionState set) : set_(std::move(set)) {}
    ~ThreadExecutionState() override { set_(ES_CONTINUOUS); }
    ThreadExecutionState(const ThreadExecutionState&) = delete;
    ThreadExecutionState& operator=(const ThreadExecutionState&) = delete;

  private:
    SetExecutionState set_;
};

}  // namespace

AwakeRequest KeepThreadAwake(SetExecutionState set) {
    if (!set) {
        set = [](EXECUTION_STATE state) { return SetThreadExecutionState(state); };
    }
    // Only the system is required: the display may still turn off, which harms no transfer.
    if (set(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        return {nullptr, NotKeptAwakeText("SetThreadExecutionState failed (error " +
                                          std::to_string(GetLastError()) + ")")};
    }
    return {std::make_unique<ThreadExecutionState>(std::move(set)),
            "keeping the computer awake until the update ends (SetThreadExecutionState)"};
}

}  // namespace tolvex::desktop
