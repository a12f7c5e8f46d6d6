// tolvex-flash's console event handler, given the events Wine cannot generate for a process
// (Ctrl-Break to a process group, the console being closed). One sequence, because the handler
// keeps its state for the life of the process, as it must.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/console.h"
#include "cli/console_events_win32.h"

namespace tolvex::cli {
namespace {

TEST(ConsoleEvents, CtrlBreakStopsLikeCtrlCAndClosingWaitsForTheUpdate) {
    InstallInterruptHandler();
    SetInterruptStage(UpdateStage::Transmit);
    EXPECT_FALSE(InterruptRequested());

    // Ctrl-Break is the same clean stop as Ctrl-C: handled, the flag up.
    EXPECT_TRUE(OnConsoleControl(CTRL_BREAK_EVENT));
    EXPECT_TRUE(InterruptRequested());
    EXPECT_EQ(InterruptCause(), StopCause::Interrupt);
    // Any further key is left to the default handler, which ends the process at once.
    EXPECT_FALSE(OnConsoleControl(CTRL_C_EVENT));
    EXPECT_FALSE(OnConsoleControl(CTRL_BREAK_EVENT));

    // Closing the console: the handler may only return (and let the system end the process)
    // once the update has returned.
    std::atomic<bool> returned{false};
    BOOL result = FALSE;
    std::thread closing([&] {
        result = OnConsoleControl(CTRL_CLOSE_EVENT);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    UpdateEnded();
    closing.join();
    EXPECT_TRUE(result);
    // The first request's cause stands.
    EXPECT_EQ(InterruptCause(), StopCause::Interrupt);
}

}  // namespace
}  // namespace tolvex::cli
