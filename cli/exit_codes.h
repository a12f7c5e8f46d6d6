// The exit codes of tolvex-flash. Scripts on production lines branch on them, so each one is
// fixed for good; they come from the update's result, never from its message text.
#pragma once

#include <string_view>

#include "update/front_end.h"

namespace tolvex::cli {

// What begins every line the program says of its own (diagnostics, notices, hints), as
// against the update's messages and texts.
inline constexpr std::string_view kProgramPrefix = "tolvex-flash: ";

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDriverNotFound = 10;
inline constexpr int kExitDriverInterface = 11;
inline constexpr int kExitFileNotReadable = 12;
inline constexpr int kExitConnectFailed = 13;
inline constexpr int kExitUnknownHardware = 14;
inline constexpr int kExitEraseFailed = 15;
inline constexpr int kExitTransmitFailed = 16;
inline constexpr int kExitVerifyFailed = 17;
inline constexpr int kExitCloseFailed = 18;
// Several devices were updated and at least one of them was not (the summary says which).
inline constexpr int kExitSomeDeviceFailed = 19;
inline constexpr std::string_view kSomeDeviceFailedText = "At least one device failed.";
// A stopped update exits with the shell's code for the signal that asked for the stop
// (128 + its number); Windows' console events use the code of the signal that means the same.
inline constexpr int kExitHangUp = 129;       // SIGHUP; the console window was closed
inline constexpr int kExitInterrupted = 130;  // SIGINT; Ctrl-C or Ctrl-Break
inline constexpr int kExitTerminated = 143;   // SIGTERM; log-off or shut-down

// What asked the update to stop from outside. Every cause stops it the same way; only the
// exit code tells them apart.
enum class StopCause { Interrupt, HangUp, Terminate };

int ExitCodeFor(UpdateResult result, StopCause cause = StopCause::Interrupt);

}  // namespace tolvex::cli
