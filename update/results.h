// The results an update ends with, and what each one maps to, all from one table
// (update/update_results.inc): the message a front end shows, the name in machine-readable
// output, the exit status of the command line and a line of help.
#pragma once

#include <optional>
#include <string_view>

namespace tolvex {

enum class UpdateResult {
#define TOLVEX_UPDATE_RESULT(result, exitCode, name, message, help) result,
#include "update/update_results.inc"
#undef TOLVEX_UPDATE_RESULT
};

struct UpdateResultInfo {
    UpdateResult result;
    int exitCode;
    std::string_view name;
    std::string_view message;
    std::string_view help;
};

inline constexpr UpdateResultInfo kUpdateResults[] = {
#define TOLVEX_UPDATE_RESULT(result, exitCode, name, message, help) \
    {UpdateResult::result, exitCode, name, message, help},
#include "update/update_results.inc"
#undef TOLVEX_UPDATE_RESULT
};

// The row of `result`; nullptr for a value outside the enumeration.
constexpr const UpdateResultInfo* FindUpdateResult(UpdateResult result) {
    for (const UpdateResultInfo& info : kUpdateResults) {
        if (info.result == result) {
            return &info;
        }
    }
    return nullptr;
}

// The row whose name is `name` ("erase_failed"), if any.
std::optional<UpdateResult> UpdateResultNamed(std::string_view name);

// The user's text for a result; "Hardware updated correctly!" for Ok, "" for Stopped.
std::string_view UpdateMessage(UpdateResult result);
// "ok", "erase_failed", ..., "stopped"; "unknown" outside the enumeration.
std::string_view UpdateResultName(UpdateResult result);

}  // namespace tolvex
