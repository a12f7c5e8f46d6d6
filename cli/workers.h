// Worker processes: the updates of several devices run as copies of this program, one per
// device, because the bootloader's block size and tag rule and the driver's entry points are
// process-wide. One implementation file per OS (workers_posix.cpp, workers_win32.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::cli {

// How one worker ended.
struct WorkerEnd {
    bool started = true;  // false: it could not be started (`detail` says why)
    bool exited = false;  // it returned `code`
    int code = 0;
    int signal = 0;  // POSIX: it was ended by this signal
    std::string detail;
    bool byStopSignal = false;  // POSIX: that signal was SIGINT, SIGTERM or SIGHUP
};

// Told, on the thread that called RunWorkers, what the workers say and when they end.
class WorkerListener {
  public:
    virtual ~WorkerListener() = default;
    // One line of the worker's standard output or error (both go to one pipe), without its
    // line end.
    virtual void OnWorkerLine(std::size_t worker, std::string_view line) = 0;
    // Called once per worker, after its last line.
    virtual void OnWorkerEnded(std::size_t worker, const WorkerEnd& end) = 0;
};

// Starts `program` once per argument list (the arguments after the program's name), all at
// once: standard input from the null device, standard output and error into a pipe this
// process reads. Waits without polling until every worker has ended; none is left behind.
// A request to stop (console.h) reaches each worker exactly once: on POSIX the workers form
// a process group of their own, out of the terminal's reach, and this process forwards the
// first SIGINT, SIGTERM or SIGHUP it gets; should this process die, each worker gets SIGINT
// (Linux). On Windows they share this process's console and get its events themselves.
void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener);

}  // namespace tolvex::cli
