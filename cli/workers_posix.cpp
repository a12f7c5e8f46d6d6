#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "cli/parent_death.h"
#include "cli/stop_forwarding_posix.h"
#include "cli/workers.h"
#include "os/retry_on_interrupt.h"

namespace tolvex::cli {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;  // a line not yet ended
};

// The child's side of the start, between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeWorker(const char* program, char* const* argv, int out, pid_t group,
                               pid_t parent, const sigset_t& mask) {
    // Out of the terminal's foreground group: a Ctrl-C reaches the parent alone, which
    // forwards it, so no worker hears it twice.
    setpgid(0, group);
    DieWithParent(parent);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
    }
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // A stop that reached the parent's group while this process still belonged to it is
    // discarded (ignoring a signal drops it); the parent forwards it.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        action.sa_handler = SIG_IGN;
        sigaction(signal, &action, nullptr);
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execv(program, argv);
    constexpr char kText[] = "tolvex-flash: the worker could not run the program\n";
    // Nothing is left to do if even this cannot be written.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(127);
}

WorkerEnd EndOf(int status) {
    WorkerEnd end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        for (const int signal : kStopSignals) {
            end.byStopSignal = end.byStopSignal || end.signal == signal;
        }
    }
    return end;
}

void Deliver(std::size_t index, Worker& worker, std::string_view bytes, WorkerListener& listener) {
    worker.pending.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = worker.pending.find('\n'); end != std::string::npos;
         end = worker.pending.find('\n', start)) {
        listener.OnWorkerLine(index, std::string_view(worker.pending).substr(start, end - start));
        start = end + 1;
    }
    worker.pending.erase(0, start);
}

// Tells nothing: what a pool that is going away still hears of its workers.
class Deaf final : public WorkerListener {
  public:
    void OnWorkerLine(std::size_t, std::string_view) override {}
    void OnWorkerEnded(std::size_t, const WorkerEnd&) override {}
};

}  // namespace

struct WorkerPool::State {
    std::string program;
    pid_t parent = getpid();
    std::map<std::size_t, Worker> workers;  // those started and not yet told as ended
    std::vector<std::pair<std::size_t, WorkerEnd>> unstarted;  // told at the next Wait
    std::size_t next = 0;
    // The workers' process group: the first worker started while none is left leads it, the
    // others join it. It is given up before its last member is reaped, while that one still
    // holds the id, so that a stop is never sent to a group that may be someone else's.
    pid_t group = 0;
    std::size_t members = 0;
    std::chrono::steady_clock::time_point toldAt{};  // when Wait last told anything
};

WorkerPool::WorkerPool(std::string program) : state_(std::make_unique<State>()) {
    state_->program = std::move(program);
}

WorkerPool::~WorkerPool() {
    Deaf deaf;
    while (Running() > 0) {
        Wait(deaf, std::nullopt);
    }
}

std::size_t WorkerPool::Running() const {
    return state_->workers.size() + state_->unstarted.size();
}

std::size_t WorkerPool::Start(const std::vector<std::vector<std::string>>& argLists) {
    State& state = *state_;
    // Held back while the workers start, so that a stop meanwhile is forwarded to all of
    // them at once when it is let through.
    sigset_t stops;
    sigset_t mask;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    sigprocmask(SIG_BLOCK, &stops, &mask);

    const std::size_t first = state.next;
    for (const std::vector<std::string>& args : argLists) {
        const std::size_t number = state.next++;
        std::vector<std::string> words = args;
        words.insert(words.begin(), state.program);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.unstarted.emplace_back(
                number, WorkerEnd{false, false, 0, 0, std::strerror(errno), false});
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            BecomeWorker(state.program.c_str(), argv.data(), fds[1], state.group, state.parent,
                         mask);
        }
        const int forkError = errno;
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            state.unstarted.emplace_back(
                number, WorkerEnd{false, false, 0, 0, std::strerror(forkError), false});
            continue;
        }
        // The child does the same; whichever comes first, the group exists before exec.
        setpgid(pid, state.group == 0 ? pid : state.group);
        if (state.group == 0) {
            state.group = pid;
        }
        ++state.members;
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        Worker& worker = state.workers[number];
        worker.pid = pid;
        worker.fd = fds[0];
    }
    ForwardStopsToGroup(state.group);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return first;
}

void WorkerPool::Wait(WorkerListener& listener, std::optional<std::chrono::milliseconds> timeout) {
    State& state = *state_;
    if (!state.unstarted.empty()) {
        const auto unstarted = std::move(state.unstarted);
        state.unstarted.clear();
        for (const auto& [number, end] : unstarted) {
            listener.OnWorkerEnded(number, end);
        }
        return;
    }
    // A stop signal cuts either wait short (poll is never restarted after a handler); the
    // handler has forwarded it already where that was its part.
    if (!state.workers.empty()) {
        const auto pause = TakeGatherPause(state.toldAt, timeout);
        if (pause.count() > 0 && (poll(nullptr, 0, static_cast<int>(pause.count())) < 0 ||
                                  (timeout && timeout->count() <= 0))) {
            return;
        }
    }
    std::vector<pollfd> polled;
    std::vector<std::size_t> owners;
    for (const auto& [number, worker] : state.workers) {
        polled.push_back(pollfd{worker.fd, POLLIN, 0});
        owners.push_back(number);
    }
    const int waitMs = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
    if (poll(polled.data(), polled.size(), waitMs) <= 0) {
        return;
    }
    state.toldAt = std::chrono::steady_clock::now();
    char buffer[4096];
    for (std::size_t p = 0; p < polled.size(); ++p) {
        if (polled[p].revents == 0) {
            continue;
        }
        const std::size_t number = owners[p];
        Worker& worker = state.workers[number];
        const ssize_t got =
            RetryOnInterrupt([&] { return read(worker.fd, buffer, sizeof buffer); });
        if (got > 0) {
            Deliver(number, worker, std::string_view(buffer, static_cast<std::size_t>(got)),
                    listener);
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            continue;
        }
        // End of its output: the worker is ending, if it has not already.
        close(worker.fd);
        if (!worker.pending.empty()) {
            listener.OnWorkerLine(number, worker.pending);
        }
        if (--state.members == 0) {
            state.group = 0;
            ForwardStopsToGroup(0);
        }
        int status = 0;
        const pid_t pid = worker.pid;
        const pid_t waited = RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
        const WorkerEnd end = waited == pid
                                  ? EndOf(status)
                                  : WorkerEnd{true, false, 0, 0, std::strerror(errno), false};
        state.workers.erase(number);
        listener.OnWorkerEnded(number, end);
    }
}

}  // namespace tolvex::cli
