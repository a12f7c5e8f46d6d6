// POSIX calls that a signal may interrupt. A handler that returns (the command line's stop
// handler, a debugger) makes a blocking read, write, poll or wait fail with EINTR although
// nothing went wrong; such a call is simply made again.
#pragma once

#include <cerrno>

namespace tolvex {

// Makes `call` (a POSIX call returning -1 on failure, errno saying why) until it ends other
// than by EINTR, and returns that result; errno is the call's own on a failure.
template <typename Call>
auto RetryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace tolvex
