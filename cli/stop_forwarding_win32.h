// Windows only: each worker of several devices' updates runs in a process group of its own
// (cli/workers_win32.cpp), out of the console's Ctrl-C, and the console's handler passes the
// stop request that is the workers' on to each group as a Ctrl-Break, so that each worker
// hears it exactly once.
#pragma once

#include <windows.h>

namespace tolvex::cli {

// A worker's process group (its process id), from its start until it has ended; a stop that
// came before it was added reaches it at once.
void AddStopTarget(DWORD group);
void RemoveStopTarget(DWORD group);

}  // namespace tolvex::cli
