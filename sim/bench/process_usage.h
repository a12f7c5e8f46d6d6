// What a process uses, for the benchmark: this process's CPU time, and a program run to its end
// with its CPU time and peak resident set. One implementation file per OS (POSIX only so far:
// the benchmark is built where it can measure).
#pragma once

#include <string>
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

}  // namespace tolvex::bench
