#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "cli/parent_death.h"

namespace tolvex::cli {

void DieWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) {
        _exit(130);  // the parent died before the request was in place
    }
}

}  // namespace tolvex::cli
