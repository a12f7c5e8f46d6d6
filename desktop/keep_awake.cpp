#include "desktop/keep_awake.h"

#include <utility>

namespace tolvex::desktop {

std::string NotKeptAwakeText(std::string_view why) {
    return "the computer may go to sleep during the update: " + std::string(why);
}

AwakeDuringUpdate::AwakeDuringUpdate(KeepAwake keepAwake) : keepAwake_(std::move(keepAwake)) {}

void AwakeDuringUpdate::ReportTo(std::function<void(std::string_view)> report) {
    report_ = std::move(report);
}

void AwakeDuringUpdate::OnStage(UpdateStage stage) {
    // Connect is the first stage that can touch the hardware; it begins only once the file
    // has passed its checks.
    if (stage != UpdateStage::Connect || asked_ || !keepAwake_) {
        return;
    }
    asked_ = true;
    AwakeRequest request = keepAwake_();
    hold_ = std::move(request.hold);
    if (report_ && !request.report.empty()) {
        report_(request.report);
    }
}

std::function<void(UpdateStage)> AwakeDuringUpdate::WatchStages(
    std::function<void(UpdateStage)> next) {
    return [this, next = std::move(next)](UpdateStage stage) {
        if (next) {
            next(stage);
        }
        OnStage(stage);
    };
}

void AwakeDuringUpdate::Release() {
    hold_.reset();
}

AwakeWhileWorking::AwakeWhileWorking(KeepAwake keepAwake,
                                     std::function<void(std::string_view)> report)
    : keepAwake_(std::move(keepAwake)), report_(std::move(report)) {}

void AwakeWhileWorking::Working(std::size_t running) {
    if (running == 0) {
        hold_.reset();
        asked_ = false;
        return;
    }
    if (asked_ || !keepAwake_) {
        return;
    }
    asked_ = true;
    AwakeRequest request = keepAwake_();
    hold_ = std::move(request.hold);
    if (report_ && !request.report.empty()) {
        report_(request.report);
    }
}

}  // namespace tolvex::desktop
