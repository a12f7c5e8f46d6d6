// The worker pool on POSIX, with the shell as the worker: what a busy worker says is gathered
// into a few deliveries, and a stop signal still cuts a wait short, the gathering pause too.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/workers.h"

namespace tolvex::cli {
namespace {

// What the pool told, and in how many deliveries.
class Heard final : public WorkerListener {
  public:
    void OnWorkerLine(std::size_t /*worker*/, std::string_view line) override {
        lines.emplace_back(line);
        told = true;
    }
    void OnWorkerEnded(std::size_t /*worker*/, const WorkerEnd& end) override {
        ended = true;
        code = end.code;
        told = true;
    }

    std::vector<std::string> lines;
    bool told = false;
    bool ended = false;
    int code = -1;
};

// A worker that says 20 lines, 5 ms apart (100 ms in all): told once per line, its parent
// would wake 21 times; gathered every kWorkerGather, a handful of times.
TEST(WorkerPoolPosix, ABusyWorkersLinesAreGatheredIntoAFewDeliveries) {
    WorkerPool pool("/bin/sh");
    pool.Start({{"-c", "for i in $(seq 20); do echo line $i; sleep 0.005; done"}});
    Heard heard;
    int deliveries = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pool.Running() > 0) {
        heard.told = false;
        pool.Wait(heard, std::nullopt);
        deliveries += heard.told ? 1 : 0;
    }
    ASSERT_EQ(heard.lines.size(), 20u);
    EXPECT_EQ(heard.lines.front(), "line 1");
    EXPECT_EQ(heard.lines.back(), "line 20");
    EXPECT_TRUE(heard.ended);
    EXPECT_EQ(heard.code, 0);
    // At most one delivery per gathering time, and the first: far fewer than 21, however long
    // a loaded machine takes to run the shell.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(deliveries, took / kWorkerGather + 2) << "the lines were told as they came";
}

void Ignore(int) {}

// A stop signal during the pause after a delivery ends the wait at once: the caller must see a
// Ctrl-C without waiting for the worker's next line.
TEST(WorkerPoolPosix, AStopSignalCutsTheGatheringPauseShort) {
    struct sigaction action {};
    action.sa_handler = Ignore;  // no SA_RESTART: a wait is cut short, as by the console's
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);

    WorkerPool pool("/bin/sh");
    pool.Start({{"-c", "echo first; sleep 2; echo second"}});
    Heard heard;
    while (heard.lines.empty()) {
        pool.Wait(heard, std::nullopt);
    }
    // The pool is now in its gathering pause for the next wait; the signal comes within it.
    const pthread_t self = pthread_self();
    std::thread signaller([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pthread_kill(self, SIGUSR1);
    });
    heard.told = false;
    pool.Wait(heard, std::nullopt);
    signaller.join();
    EXPECT_FALSE(heard.told) << "the wait went on past the signal to the worker's next line";
    while (pool.Running() > 0) {
        pool.Wait(heard, std::nullopt);
    }
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first", "second"}));
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace tolvex::cli
