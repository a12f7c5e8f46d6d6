// tolvex-flash: the update from the command line, for production lines and service scripts.
#include <iostream>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/keep_awake.h"

int main(int argc, char** argv) {
    using namespace tolvex::cli;
    CliSystem system;
    system.out = &std::cout;
    system.err = &std::cerr;
    system.stdoutIsTerminal = StdoutIsTerminal();
    system.terminalWidth = system.stdoutIsTerminal ? TerminalWidth() : 0;
    system.installInterruptHandler = InstallInterruptHandler;
    system.interruptRequested = InterruptRequested;
    system.interruptCause = InterruptCause;
    system.stageChanged = SetInterruptStage;
    system.hints = GetPlatformHints();
    system.programPath = ProgramPath(argc > 0 ? argv[0] : nullptr);
    system.prepareCursorControl = PrepareCursorControl;
    system.interruptNoticeForDevices = SetInterruptNoticeForDevices;
    system.interruptPlanForStation = SetInterruptPlanForStation;
    system.interruptRequests = InterruptRequests;
    system.keepAwake = KeepSystemAwake;
    const int code = RunCli(CommandLineArguments(argc, argv), system);
    UpdateEnded();
    return code;
}
