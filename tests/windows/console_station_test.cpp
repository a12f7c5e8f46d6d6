// tolvex-flash's console event handler with a station's plan: the first Ctrl-C only raises the
// flag (the station lets the boards in flight finish), the second is the workers' and is
// handled too, and only a third is left to the default handler, which ends the process at
// once. A process of its own, because the handler keeps its state for the life of the process.
#include <gtest/gtest.h>

#include "cli/console.h"
#include "cli/console_events_win32.h"

namespace tolvex::cli {
namespace {

TEST(ConsoleEventsOfAStation, TheFirstCtrlCLeavesTheWorkersAloneAndTheThirdEndsAtOnce) {
    SetInterruptPlanForStation();
    InstallInterruptHandler();
    EXPECT_EQ(InterruptRequests(), 0);
    EXPECT_TRUE(OnConsoleControl(CTRL_C_EVENT));
    EXPECT_TRUE(InterruptRequested());
    EXPECT_EQ(InterruptRequests(), 1);
    EXPECT_TRUE(OnConsoleControl(CTRL_BREAK_EVENT)) << "the workers' stop is handled";
    EXPECT_EQ(InterruptRequests(), 2);
    EXPECT_FALSE(OnConsoleControl(CTRL_C_EVENT));
    EXPECT_EQ(InterruptCause(), StopCause::Interrupt);
}

}  // namespace
}  // namespace tolvex::cli
