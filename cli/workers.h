// Worker processes: the updates of several devices run as copies of this program, one per
// device, because the bootloader's block size and tag rule and the driver's entry points are
// process-wide. One implementation file per OS (workers_posix.cpp, workers_win32.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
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
    // POSIX: that signal was SIGINT, SIGTERM or SIGHUP; Windows: it ended at a Ctrl-Break
    // before it could catch one (STATUS_CONTROL_C_EXIT)
    bool byStopSignal = false;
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

// How often a pool tells what its workers said, at most: what comes sooner is gathered and told
// with what comes meanwhile, so that eight workers' progress wakes their parent a score of times
// a second rather than at every line. Far below what a person or a production line notices.
inline constexpr std::chrono::milliseconds kWorkerGather{50};

// Copies of `program`, each run with its own arguments: standard input from the null device,
// standard output and error into a pipe this process reads. Workers may be started at any
// time while the pool lives (a station starts one per board as it comes); waiting never
// polls. A request to stop (console.h) reaches each worker at most once, as the console's
// plan says (the first request, or a station's second): the workers are out of the console's
// reach (on POSIX a process group of their own, on Windows one group per worker) and this
// process passes the request on; should this process die, each worker gets SIGINT (Linux).
class WorkerPool {
  public:
    explicit WorkerPool(std::string program);
    // Waits for every worker still running: none is left behind.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts one worker per argument list (the arguments after the program's name), all at
    // once: a stop that comes meanwhile reaches all of them or none. Returns the number of the
    // first; the others follow in order, and numbers are never used twice. A worker that could
    // not be started is told as ended (WorkerEnd::started false) at the next Wait.
    std::size_t Start(const std::vector<std::vector<std::string>>& argLists);
    // Workers started and not yet told as ended.
    std::size_t Running() const;
    // Tells `listener`, on this thread, the lines and endings that came, after waiting until
    // at least one came, `timeout` ran out (none: no limit; with no worker running it only
    // sleeps) or, on POSIX, a signal arrived. Within kWorkerGather of the last time it told
    // anything it first waits out the rest of that time (or the timeout, or a signal).
    void Wait(WorkerListener& listener, std::optional<std::chrono::milliseconds> timeout);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// For the pools of each OS: the pause a Wait takes first, to keep to kWorkerGather after it told
// something at `toldAt` (zero when that is past), no longer than `timeout`, which it reduces by
// the pause.
std::chrono::milliseconds TakeGatherPause(std::chrono::steady_clock::time_point toldAt,
                                          std::optional<std::chrono::milliseconds>& timeout);

// Starts `program` once per argument list, all at once, and waits without polling until every
// worker has ended; worker N is the N-th list.
void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener);

}  // namespace tolvex::cli
