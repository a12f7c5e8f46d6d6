#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener) {
    // Held back while the workers start, so that a stop meanwhile is forwarded to all of
    // them at once when it is let through.
    sigset_t stops;
    sigset_t mask;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    sigprocmask(SIG_BLOCK, &stops, &mask);

    const pid_t parent = getpid();
    std::vector<Worker> workers(argLists.size());
    pid_t group = 0;
    for (std::size_t i = 0; i < argLists.size(); ++i) {
        std::vector<std::string> words = argLists[i];
        words.insert(words.begin(), program);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            listener.OnWorkerEnded(i, WorkerEnd{false, false, 0, 0, std::strerror(errno), false});
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            BecomeWorker(program.c_str(), argv.data(), fds[1], group, parent, mask);
        }
        const int forkError = errno;
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            listener.OnWorkerEnded(i,
                                   WorkerEnd{false, false, 0, 0, std::strerror(forkError), false});
            continue;
        }
        // The child does the same; whichever comes first, the group exists before exec.
        setpgid(pid, group == 0 ? pid : group);
        if (group == 0) {
            group = pid;
        }
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        workers[i].pid = pid;
        workers[i].fd = fds[0];
    }
    ForwardStopsToGroup(group);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    std::vector<pollfd> polled;
    std::vector<std::size_t> owners;
    char buffer[4096];
    for (;;) {
        polled.clear();
        owners.clear();
        for (std::size_t i = 0; i < workers.size(); ++i) {
            if (workers[i].fd >= 0) {
                polled.push_back(pollfd{workers[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
        }
        if (polled.empty()) {
            break;
        }
        // A stop signal cuts the wait short; the handler has forwarded it already.
        if (poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        for (std::size_t p = 0; p < polled.size(); ++p) {
            if (polled[p].revents == 0) {
                continue;
            }
            const std::size_t index = owners[p];
            Worker& worker = workers[index];
            const ssize_t got =
                RetryOnInterrupt([&] { return read(worker.fd, buffer, sizeof buffer); });
            if (got > 0) {
                Deliver(index, worker, std::string_view(buffer, static_cast<std::size_t>(got)),
                        listener);
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                continue;
            }
            // End of its output: the worker is ending, if it has not already.
            close(worker.fd);
            worker.fd = -1;
            if (!worker.pending.empty()) {
                listener.OnWorkerLine(index, worker.pending);
                worker.pending.clear();
            }
            int status = 0;
            const pid_t waited = RetryOnInterrupt([&] { return waitpid(worker.pid, &status, 0); });
            listener.OnWorkerEnded(index,
                                   waited == worker.pid
                                       ? EndOf(status)
                                       : WorkerEnd{true, false, 0, 0, std::strerror(errno), false});
        }
    }
    ForwardStopsToGroup(0);
}

}  // namespace tolvex::cli
