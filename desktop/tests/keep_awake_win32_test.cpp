// Windows: the calls to SetThreadExecutionState that keep the computer awake, recorded in its
// place, and the system's own call under Wine.
#include "desktop/keep_awake_win32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

namespace tolvex::desktop {
namespace {

struct Call {
    EXECUTION_STATE state;
    DWORD thread;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << "state 0x" << std::hex << call.state << std::dec << " on thread " << call.thread;
}

// Records each call; answers with `answer` (0 is a failure).
SetExecutionState Recorder(std::vector<Call>& calls, EXECUTION_STATE answer = ES_CONTINUOUS) {
    return [&calls, answer](EXECUTION_STATE state) {
        calls.push_back({state, GetCurrentThreadId()});
        return answer;
    };
}

TEST(KeepThreadAwake, RequiresTheSystemUntilTheHoldGoes) {
    std::vector<Call> calls;
    AwakeRequest request = KeepThreadAwake(Recorder(calls));
    ASSERT_NE(request.hold, nullptr);
    EXPECT_EQ(request.report,
              "keeping the computer awake until the update ends (SetThreadExecutionState)");
    const DWORD self = GetCurrentThreadId();
    EXPECT_EQ(calls, (std::vector<Call>{{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, self}}));
    request.hold.reset();
    EXPECT_EQ(calls, (std::vector<Call>{{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, self},
                                        {ES_CONTINUOUS, self}}));
}

TEST(KeepThreadAwake, AFailedRequestHoldsNothingAndClearsNothing) {
    std::vector<Call> calls;
    AwakeRequest request = KeepThreadAwake(Recorder(calls, 0));
    EXPECT_EQ(request.hold, nullptr);
    EXPECT_EQ(request.report.rfind("the computer may go to sleep during the update: "
                                   "SetThreadExecutionState failed",
                                   0),
              0u)
        << request.report;
    EXPECT_EQ(calls.size(), 1u);
}

// As a front end holds it: on the update's thread, from the connect until the update returns;
// both calls on that thread, none before the connect.
TEST(KeepThreadAwake, AnUpdateHoldsItOnItsOwnThread) {
    std::vector<Call> calls;
    DWORD worker = 0;
    std::thread update([&] {
        worker = GetCurrentThreadId();
        AwakeDuringUpdate awake([&] { return KeepThreadAwake(Recorder(calls)); });
        awake.OnStage(UpdateStage::CheckFile);
        EXPECT_TRUE(calls.empty());
        awake.OnStage(UpdateStage::Connect);
        awake.OnStage(UpdateStage::Transmit);
        EXPECT_EQ(calls.size(), 1u);
        awake.Release();
    });
    update.join();
    EXPECT_NE(worker, GetCurrentThreadId());
    EXPECT_EQ(calls, (std::vector<Call>{{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, worker},
                                        {ES_CONTINUOUS, worker}}));
}

// The system's own call (Wine implements it): the request is taken and cleared again.
TEST(KeepThreadAwake, TheSystemsCallTakesAndClears) {
    AwakeRequest request = KeepThreadAwake();
    ASSERT_NE(request.hold, nullptr) << request.report;
    request.hold.reset();
    // Cleared: asking again reports the thread's state as continuous without requirements.
    const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(previous & ES_SYSTEM_REQUIRED, 0u);
}

}  // namespace
}  // namespace tolvex::desktop
