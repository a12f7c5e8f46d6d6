#include "update/results.h"

namespace tolvex {

std::optional<UpdateResult> UpdateResultNamed(std::string_view name) {
    for (const UpdateResultInfo& info : kUpdateResults) {
        if (info.name == name) {
            return info.result;
        }
    }
    return std::nullopt;
}

std::string_view UpdateMessage(UpdateResult result) {
    const UpdateResultInfo* info = FindUpdateResult(result);
    return info != nullptr ? info->message : "";
}

std::string_view UpdateResultName(UpdateResult result) {
    const UpdateResultInfo* info = FindUpdateResult(result);
    return info != nullptr ? info->name : "unknown";
}

}  // namespace tolvex
