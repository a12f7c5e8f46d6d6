#include "cli/exit_codes.h"

namespace tolvex::cli {

int ExitCodeFor(UpdateResult result, StopCause cause) {
    if (result == UpdateResult::Stopped) {
        switch (cause) {
            case StopCause::HangUp:
                return kExitHangUp;
            case StopCause::Terminate:
                return kExitTerminated;
            case StopCause::Interrupt:
                break;
        }
        return kExitInterrupted;
    }
    const UpdateResultInfo* info = FindUpdateResult(result);
    // A value outside the enumeration must never read as success.
    return info != nullptr ? info->exitCode : 1;
}

}  // namespace tolvex::cli
