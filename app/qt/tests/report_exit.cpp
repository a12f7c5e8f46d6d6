// Runs a program and says how it ended, which a shell cannot: its `wait` reports a death by
// signal N as 128 + N, the same as a program that exits with 128 + N itself.
//
// Usage: report_exit PID_FILE END_FILE PROGRAM [ARGUMENTS...]
// The program starts with SIGINT and SIGQUIT at their default action (a shell starts its
// background jobs with them ignored), as from a terminal. Its process id goes to PID_FILE once
// it runs; when it has ended, "exit N" or "signal N" goes to END_FILE. Each file appears whole.
// Exits 0, or 2 when the program could not be started or waited for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Writes `text` to `path` under another name first, so that a reader never sees half of it.
void WriteWhole(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    if (std::FILE* out = std::fopen(partial.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        std::rename(partial.c_str(), path.c_str());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: report_exit PID_FILE END_FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("report_exit: fork");
        return 2;
    }
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        execvp(argv[3], argv + 3);
        std::perror("report_exit: exec");
        _exit(127);
    }
    WriteWhole(argv[1], std::to_string(child) + "\n");
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("report_exit: waitpid");
            return 2;
        }
    }
    WriteWhole(argv[2], WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) + "\n"
                                            : "exit " + std::to_string(WEXITSTATUS(status)) + "\n");
    return 0;
}
