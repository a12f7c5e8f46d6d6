#include "desktop/keep_awake.h"

#include <utility>

namespace tolvex::desktop {

std::string NotKeptAwakeText(std::string_view why) {
    return "the computer may go to sleep during the update: " + std::string(why);
}

void AwakeOnce::Ask() {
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

void AwakeOnce::Release() {
    hold_.reset();
    asked_ = false;
}

AwakeDuringUpdate::AwakeDuringUpdate(KeepAwake keepAwake) : once_(std::move(keepAwake)) {}

void AwakeDuringUpdate::ReportTo(std::function<void(std::string_view)> report) {
    once_.ReportTo(std::move(report));
}

void AwakeDuringUpdate::OnStage(UpdateStage stage) {
    // Connect is the first stage that can touch the hardware; it begins only once the file
    // has passed its checks.
    if (stage == UpdateStage::Connect) {
        once_.Ask();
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

AwakeWhileWorking::AwakeWhileWorking(KeepAwake keepAwake,
                                     std::function<void(std::string_view)> report)
    : once_(std::move(keepAwake)) {
    once_.ReportTo(std::move(report));
}

void AwakeWhileWorking::Working(std::size_t running) {
    if (running == 0) {
        once_.Release();
    } else {
        once_.Ask();
    }
}

}  // namespace tolvex::desktop
