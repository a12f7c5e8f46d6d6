// Pseudo-terminals for the serial access layer's tests (Linux): one the test holds itself, or
// the emulated device served by tvu-sim-serial in a process of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/tools/pseudo_terminal.h"

extern char** environ;

namespace tolvex::testing {

// A pseudo-terminal the test holds: the master (the device's side) and one descriptor of the
// slave, so that the pair lives on while the code under test opens and closes the slave, and so
// that the test can look at it.
class PseudoTerminal : public sim::PseudoTerminal {
  public:
    PseudoTerminal() {
        std::string error;
        if (!Open(0, error)) {
            ADD_FAILURE() << error;
        }
    }
};

// Writes `request` to `fd` (a terminal, or QEMU's side of a chip's socket) and collects what
// comes back until 300 ms pass without a byte.
inline std::vector<std::uint8_t> Exchange(int fd, const std::vector<std::uint8_t>& request) {
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::vector<std::uint8_t> answer;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 300) != 1) {
            return answer;
        }
        std::uint8_t chunk[64];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return answer;
        }
        answer.insert(answer.end(), chunk, chunk + got);
    }
}

// tvu-sim-serial running with `keys` (its arguments: the scenario, and options); ended with
// SIGTERM when this object dies. Path() is the first line it printed (the terminal it serves),
// once the tool has said so; NextLine() reads each later one.
class SimSerialProcess {
  public:
    SimSerialProcess(const std::string& tool, const std::vector<std::string>& keys) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& key : keys) {
            argv.push_back(const_cast<char*>(key.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(out[0]);
            ADD_FAILURE() << "could not start " << tool;
            return;
        }
        // The first line is the terminal's path; the read blocks until the tool has it ready.
        // Nothing (Path() stays empty) when the tool refused to start.
        lines_ = fdopen(out[0], "r");
        path_ = NextLine();
    }
    ~SimSerialProcess() { Stop(); }
    SimSerialProcess(const SimSerialProcess&) = delete;
    SimSerialProcess& operator=(const SimSerialProcess&) = delete;

    const std::string& Path() const { return path_; }

    // The tool's next line on standard output, without its line end; waits until it comes.
    // Empty once the tool has ended.
    std::string NextLine() {
        char line[256] = {};
        if (lines_ == nullptr || std::fgets(line, sizeof line, lines_) == nullptr) {
            return {};
        }
        std::string text = line;
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // Ends the tool and returns its exit status (-1 when it did not exit by itself).
    int Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (lines_ != nullptr) {
            std::fclose(lines_);
            lines_ = nullptr;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    FILE* lines_ = nullptr;
    std::string path_;
};

}  // namespace tolvex::testing
