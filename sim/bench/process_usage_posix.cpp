#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>

#include "sim/bench/process_usage.h"

extern char** environ;

namespace tolvex::bench {

namespace {

double Seconds(const rusage& used) {
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double OwnCpuSeconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return Seconds(used);
}

namespace {

// `argv` with this process's environment, `environment` added to it or replacing in it, and
// `actions` for its files; false when it did not start.
bool Spawn(const std::vector<std::string>& argv,
           const std::vector<std::pair<std::string, std::string>>& environment,
           const posix_spawn_file_actions_t& actions, pid_t& pid) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : environment) {
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : environment) {
        env.push_back(name + "=" + value);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    return posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
}

}  // namespace

ChildUsage RunChild(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& environment) {
    ChildUsage usage;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool spawned = Spawn(argv, environment, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        return usage;
    }
    int status = 0;
    rusage used{};
    if (wait4(pid, &status, 0, &used) != pid) {
        return usage;
    }
    usage.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.ran = WIFEXITED(status);
    usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usage.cpuSeconds = Seconds(used);
    usage.peakRssKiB = used.ru_maxrss;  // kilobytes on Linux
    return usage;
}

bool StartChild(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment,
                const std::string& errorFile, StartedChild& started) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const bool spawned = Spawn(argv, environment, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (!spawned) {
        close(fds[0]);
        return false;
    }
    started.pid = pid;
    started.output = fds[0];
    return true;
}

bool ParseCount(std::string_view text, std::uint32_t& out, std::uint32_t least) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= least;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

std::filesystem::path FreshFolder(const std::string& prefix) {
    const auto dir = std::filesystem::temp_directory_path() /
                     (prefix + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tolvex::bench
