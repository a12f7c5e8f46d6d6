#include "cli/workers.h"

namespace tolvex::cli {

void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener) {
    WorkerPool pool(program);
    pool.Start(argLists);
    while (pool.Running() > 0) {
        pool.Wait(listener, std::nullopt);
    }
}

}  // namespace tolvex::cli
