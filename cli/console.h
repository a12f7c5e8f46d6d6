// What tolvex-flash needs of the operating system's console, one implementation file per OS
// (console_posix.cpp, console_win32.cpp). Everything here runs on the main thread except the
// stop handlers: a POSIX signal handler, which only sets flags and writes a fixed notice, and
// Windows' console event handler thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "update/front_end.h"

namespace tolvex::cli {

// The program's arguments after its name, as UTF-8 (on Windows taken from the wide command
// line, so that paths outside the ANSI code page survive).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether standard output is an interactive terminal (a console window on Windows).
bool StdoutIsTerminal();

// The terminal's width in columns; 0 when unknown.
std::size_t TerminalWidth();

// Makes the terminal follow the cursor movements that redraw several lines in place (on
// Windows the console's virtual terminal mode); false where it cannot.
bool PrepareCursorControl();

// This program's executable file, to start copies of it; `argv0` where the system cannot say.
std::string ProgramPath(const char* argv0);

// Installs the handlers of the requests to stop: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console, log-off and shut-down on Windows. All mean the same clean
// stop. The first one sets the flag InterruptRequested reads, keeps its cause, and prints at
// once the notice for the stage last given to SetInterruptStage; later ones of those kinds
// change nothing, except that a Ctrl-C then ends the process at once. On POSIX SIGPIPE is
// ignored from here on: a closed output ends no update (its writes just fail). Closing the
// Windows console holds the process until UpdateEnded, within the system's grace period.
// Call once, before the update starts.
void InstallInterruptHandler();
bool InterruptRequested();
StopCause InterruptCause();
// How many stop requests came so far (of any kind).
int InterruptRequests();
// The stage the notice describes; the front end passes on each stage as it begins.
void SetInterruptStage(UpdateStage stage);
// From now on the stop requests are for several devices' updates, each in a worker of its own
// out of the console's reach (cli/workers.h): the first one reaches every worker and its
// notice says that each says what its stop leaves; after it a Ctrl-C ends the process at once.
void SetInterruptNoticeForDevices();
// From now on the stop requests are a station's: the first one only raises the flag (the
// station stops taking boards and says itself how many are still being updated), the second
// one reaches every worker with the notice for several devices, and after that a Ctrl-C ends
// the process at once.
void SetInterruptPlanForStation();
// The update has returned: the device is closed and the file released.
void UpdateEnded();

// What usually causes a failure on this platform and how to fix it; shown in verbose mode.
// In the serial port hints "{port}" stands for the port's path and "{group}" for its group.
struct PlatformHints {
    std::string driverNotFound;    // the driver library did not load
    std::string noDevice;          // no FTDI device was listed
    std::string deviceNotOpened;   // a device was listed but could not be opened
    std::string portNoPermission;  // a serial port the user may not open
    std::string portBusy;          // a serial port another program holds
    std::string portGone;          // a serial port that went away during the update
};
PlatformHints GetPlatformHints();

}  // namespace tolvex::cli
