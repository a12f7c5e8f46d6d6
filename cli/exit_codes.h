// The exit codes of tolvex-flash. Scripts on production lines branch on them, so each one is
// fixed for good; they come from the update's result, never from its message text.
#pragma once

#include <array>
#include <string_view>

#include "update/results.h"

namespace tolvex::cli {

// What begins every line the program says of its own (diagnostics, notices, hints), as
// against the update's messages and texts.
inline constexpr std::string_view kProgramPrefix = "tolvex-flash: ";

// An update's result exits with its row's status in update/update_results.inc.
constexpr int ResultExitCode(UpdateResult result) {
    return FindUpdateResult(result)->exitCode;
}
inline constexpr int kExitOk = ResultExitCode(UpdateResult::Ok);
inline constexpr int kExitDriverNotFound = ResultExitCode(UpdateResult::DriverNotFound);
inline constexpr int kExitDriverInterface = ResultExitCode(UpdateResult::DriverInterface);
inline constexpr int kExitFileNotReadable = ResultExitCode(UpdateResult::FileNotReadable);
inline constexpr int kExitConnectFailed = ResultExitCode(UpdateResult::ConnectFailed);
inline constexpr int kExitUnknownHardware = ResultExitCode(UpdateResult::UnknownHardware);
inline constexpr int kExitEraseFailed = ResultExitCode(UpdateResult::EraseFailed);
inline constexpr int kExitTransmitFailed = ResultExitCode(UpdateResult::TransmitFailed);
inline constexpr int kExitVerifyFailed = ResultExitCode(UpdateResult::VerifyFailed);
inline constexpr int kExitCloseFailed = ResultExitCode(UpdateResult::CloseFailed);

// The program's own statuses, which no update result has.
inline constexpr int kExitUsage = 2;
// Several devices were updated and at least one of them was not (the summary says which).
inline constexpr int kExitSomeDeviceFailed = 19;
inline constexpr std::string_view kSomeDeviceFailedText = "At least one device failed.";
// The program's own outcomes, which are none of the update's results, as the JSON result
// names them: a usage error (kExitUsage), and with several devices a worker that ended
// without saying how (its row in the table says what is known).
inline constexpr std::string_view kUsageErrorOutcome = "usage_error";
inline constexpr std::string_view kWorkerFailedOutcome = "worker_failed";
inline constexpr std::array kProgramOutcomes = {kUsageErrorOutcome, kWorkerFailedOutcome};
// A stopped update exits with the shell's code for the signal that asked for the stop
// (128 + its number); Windows' console events use the code of the signal that means the same.
inline constexpr int kExitHangUp = 129;       // SIGHUP; the console window was closed
inline constexpr int kExitInterrupted = 130;  // SIGINT; Ctrl-C or Ctrl-Break
inline constexpr int kExitTerminated = 143;   // SIGTERM; log-off or shut-down
static_assert(ResultExitCode(UpdateResult::Stopped) == kExitInterrupted,
              "the table's status for a stop is Ctrl-C's");

// What asked the update to stop from outside. Every cause stops it the same way; only the
// exit code tells them apart.
enum class StopCause { Interrupt, HangUp, Terminate };

int ExitCodeFor(UpdateResult result, StopCause cause = StopCause::Interrupt);

}  // namespace tolvex::cli
