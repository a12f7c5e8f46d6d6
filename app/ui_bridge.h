// Carries the update worker's window calls to the UI thread and waits for them. The window
// logic and its worker each hold it (shared_ptr), so it outlives whichever of them ends first;
// once the window closes, nothing the worker asks for reaches the window any more.
// Toolkit-free: the view only supplies a way to wake its UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvex::app {

class UiBridge {
  public:
    // `wake`: makes the UI thread call RunPending soon. Called from the worker, under the
    // bridge's lock and only until Close(); it must neither block nor call back into the
    // bridge (posting a message or an event is what it is for).
    explicit UiBridge(std::function<void()> wake);

    // Worker thread: has `call` run on the UI thread and blocks until it has returned (a
    // modal box: until the box is dismissed). Returns false without running it, or without
    // waiting for it to end, once the window has closed; the worker then carries on as if
    // the box had been dismissed.
    bool RunOnUi(std::function<void()> call);

    // UI thread, when woken: runs the calls waiting, each at most once. A call may open a
    // nested event loop (a modal box) that calls this again.
    void RunPending();

    // UI thread, when the window closes (and again, harmlessly, when it is destroyed): asks
    // the update to stop, wakes a worker waiting in RunOnUi and makes later calls return at
    // once. No wake is called after this returns.
    void Close();
    bool IsClosed() const;
    // Any thread: set by Close().
    bool StopRequested() const { return stop_.load(); }

    // UI thread, before starting a worker.
    void WorkerStarted();
    // Worker thread, its last touch of anything shared.
    void WorkerFinished();
    bool WorkerRunning() const;
    // Blocks the caller up to `limit` for the worker to finish; true when none is running.
    bool WaitForWorker(std::chrono::milliseconds limit) const;

  private:
    struct Call {
        std::function<void()> run;
        bool done = false;  // guarded by mutex_
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::function<void()> wake_;  // called only while !closed_, under mutex_
    std::deque<std::shared_ptr<Call>> pending_;
    bool closed_ = false;
    bool workerRunning_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace tolvex::app
