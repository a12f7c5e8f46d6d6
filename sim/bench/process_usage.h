// What a process uses, for the benchmarks: this process's CPU time, a program run to its end
// with its CPU time and peak resident set, or started to be read as it runs; and the little
// the benchmark programs share. One implementation file per OS (POSIX only so far: the
// benchmarks are built where they can measure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::bench {

struct ChildUsage {
    bool ran = false;        // the program started and ended on its own
    int exitCode = -1;       // its exit status, when it exited
    double cpuSeconds = 0;   // user + system time
    double wallSeconds = 0;  // from start to end
    long peakRssKiB = 0;     // the largest resident set it had
};

// Runs `argv` (argv[0] is the program's path) with `environment` added to (or replacing in)
// this process's environment, standard output and error discarded, and waits for it.
ChildUsage RunChild(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& environment);

// User + system time this process has used so far, in seconds.
double OwnCpuSeconds();

// A program started by StartChild, its standard output on a pipe this process reads.
struct StartedChild {
    int pid = -1;
    int output = -1;  // the pipe's read end (close-on-exec)
};

// Starts `argv` as RunChild does, but without waiting: its standard output into a pipe
// (`started.output`), its standard error into `errorFile`. False when it could not start.
bool StartChild(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment,
                const std::string& errorFile, StartedChild& started);

// Whether `text` is a whole decimal number of at least `least`, in `out`.
bool ParseCount(std::string_view text, std::uint32_t& out, std::uint32_t least);
// "met" or "MISSED", after a target's figure.
const char* Verdict(bool met);
// A fresh folder of the system's temporary files for one run, named after `prefix`.
std::filesystem::path FreshFolder(const std::string& prefix);

}  // namespace tolvex::bench
