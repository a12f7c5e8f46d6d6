// POSIX only: the console's stop handler forwards the first stop signal to the workers'
// process group (cli/workers_posix.cpp), so that each worker hears it exactly once.
#pragma once

#include <sys/types.h>

namespace tolvex::cli {

// `group` 0: nothing to forward to. A stop that came before the group was given is
// forwarded at once.
void ForwardStopsToGroup(pid_t group);

}  // namespace tolvex::cli
