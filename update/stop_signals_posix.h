// The signals that ask a front end to stop an update on POSIX systems, and how both front ends
// (tolvex-flash, the Qt window) catch them; each keeps what it does in its handler. Included
// only by POSIX files.
#pragma once

#include <signal.h>

namespace tolvex {

// SIGINT (Ctrl-C), SIGTERM (what `timeout`, service managers and CI cancels send) and SIGHUP
// (the terminal went away). A front end stopped by one exits with 128 + its number.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs `handler` for every stop signal, with all of them blocked while it runs.
// SA_RESTART: the update's blocking driver calls are not cut short by the signal.
inline void CatchStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

// Async-signal-safe, for a handler that has taken the first stop request: from now on a Ctrl-C
// meets the default action and ends the process at once.
inline void LetNextInterruptEnd() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGINT, &defaultAction, nullptr);
}

}  // namespace tolvex
