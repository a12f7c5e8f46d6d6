// Whether a worker outlives a parent that died (killed, or ended by a second Ctrl-C): where the
// system can, the worker hears SIGINT then, so that a first one stops it cleanly and a second
// one ends it at once, as for a single update. One file per system: parent_death_linux.cpp,
// parent_death_posix.cpp (the others, where the worker finishes on its own).
#pragma once

#include <sys/types.h>

namespace tolvex::cli {

// Called in the worker between fork and exec: async-signal-safe. `parent` is the process that
// forked it; should that one be gone already, the worker ends at once with exit 130 (it opened
// nothing yet).
void DieWithParent(pid_t parent);

}  // namespace tolvex::cli
