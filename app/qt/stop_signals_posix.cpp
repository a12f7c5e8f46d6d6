#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "app/qt/stop_signals.h"
#include "update/stop_signals_posix.h"

namespace tolvex::app {

namespace {

// Written by the handler, read by the UI thread; lock-free, so both may.
std::atomic<int> firstSignal{0};  // 0 while no stop signal has come
std::atomic<int> wakeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "set and read in a signal handler");

// The socket pair lives as long as the process: a handler may still run on another thread
// while the UI thread is done with it, and must never write to a descriptor reused since.
int wakeReadEnd = -1;

// Only async-signal-safe work: atomics, sigaction and write.
extern "C" void OnStopSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal)) {
        LetNextInterruptEnd();
        const char wake = 1;
        // Non-blocking; a full pair already holds a wake, which is all the reader needs.
        [[maybe_unused]] const ssize_t written = write(wakeWriteEnd.load(), &wake, 1);
    }
    errno = savedErrno;
}

bool OpenWakePair() {
    if (wakeReadEnd >= 0) {
        return true;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    wakeReadEnd = ends[0];
    wakeWriteEnd.store(ends[1]);
    return true;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (!OpenWakePair()) {
        return;  // the signals keep their default action
    }
    notifier_ = new QSocketNotifier(static_cast<qintptr>(wakeReadEnd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char drained[16];
        while (read(wakeReadEnd, drained, sizeof drained) > 0) {
        }
        if (firstSignal.load() != 0) {
            notifier_->setEnabled(false);  // once
            emit Requested();
        }
    });
    CatchStopSignals(OnStopSignal);
}

int StopSignals::ExitCode(int otherwise) {
    const int signal = firstSignal.load();
    return signal != 0 ? 128 + signal : otherwise;
}

}  // namespace tolvex::app
