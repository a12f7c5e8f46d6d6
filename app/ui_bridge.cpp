#include "app/ui_bridge.h"

#include <utility>

namespace tolvex::app {

UiBridge::UiBridge(std::function<void()> wake) : wake_(std::move(wake)) {}

bool UiBridge::RunOnUi(std::function<void()> call) {
    auto item = std::make_shared<Call>();
    item->run = std::move(call);
    std::unique_lock lock(mutex_);
    if (closed_) {
        return false;
    }
    pending_.push_back(item);
    // Woken under the lock: Close() takes it too and runs before the window goes, so the
    // window is there to be woken.
    wake_();
    changed_.wait(lock, [&] { return item->done || closed_; });
    return item->done;
}

void UiBridge::RunPending() {
    for (;;) {
        std::shared_ptr<Call> item;
        {
            const std::lock_guard guard(mutex_);
            if (closed_ || pending_.empty()) {
                return;
            }
            item = std::move(pending_.front());
            pending_.pop_front();
        }
        item->run();
        {
            const std::lock_guard guard(mutex_);
            item->done = true;
        }
        changed_.notify_all();
    }
}

void UiBridge::Close() {
    stop_.store(true);
    {
        const std::lock_guard guard(mutex_);
        closed_ = true;
        wake_ = nullptr;
        pending_.clear();
    }
    changed_.notify_all();
}

bool UiBridge::IsClosed() const {
    const std::lock_guard guard(mutex_);
    return closed_;
}

void UiBridge::WorkerStarted() {
    const std::lock_guard guard(mutex_);
    workerRunning_ = true;
}

void UiBridge::WorkerFinished() {
    {
        const std::lock_guard guard(mutex_);
        workerRunning_ = false;
    }
    changed_.notify_all();
}

bool UiBridge::WorkerRunning() const {
    const std::lock_guard guard(mutex_);
    return workerRunning_;
}

bool UiBridge::WaitForWorker(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !workerRunning_; });
}

}  // namespace tolvex::app
