#include "cli/parent_death.h"

namespace tolvex::cli {

// No portable way to hear of the parent's death: the worker finishes its update on its own.
void DieWithParent(pid_t) {}

}  // namespace tolvex::cli
