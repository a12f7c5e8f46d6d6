#include "cli/workers.h"

#include <algorithm>

namespace tolvex::cli {

std::chrono::milliseconds TakeGatherPause(std::chrono::steady_clock::time_point toldAt,
                                          std::optional<std::chrono::milliseconds>& timeout) {
    const auto left = toldAt + kWorkerGather - std::chrono::steady_clock::now();
    auto pause =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
    if (timeout) {
        pause = std::min(pause, std::max(*timeout, std::chrono::milliseconds(0)));
        *timeout -= pause;
    }
    return pause;
}

void RunWorkers(const std::string& program, const std::vector<std::vector<std::string>>& argLists,
                WorkerListener& listener) {
    WorkerPool pool(program);
    pool.Start(argLists);
    while (pool.Running() > 0) {
        pool.Wait(listener, std::nullopt);
    }
}

}  // namespace tolvex::cli
