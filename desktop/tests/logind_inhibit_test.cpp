// What the Linux front ends make of logind's answers: which locks are asked for in which order,
// which are held, what the diagnostics say, and that every lock ends with the hold. A pipe
// stands in for each lock: the test keeps its read end and sees end-of-file once the hold has
// closed the other.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "desktop/logind_inhibit.h"

namespace tolvex::desktop {
namespace {

// True when nobody holds the write end of `readEnd` any more.
bool Ended(int readEnd) {
    pollfd watch{readEnd, POLLIN, 0};
    if (poll(&watch, 1, 0) != 1) {
        return false;
    }
    char byte = 0;
    return read(readEnd, &byte, 1) == 0;
}

struct LocksCase {
    const char* name;
    std::vector<bool> granted;  // logind's answer to each call, in order
    std::vector<std::string> asked;
    std::size_t held;
    const char* report;
};

void PrintTo(const LocksCase& c, std::ostream* out) {
    *out << c.name;
}

class TakeInhibitorLocksTest : public ::testing::TestWithParam<LocksCase> {
  protected:
    ~TakeInhibitorLocksTest() override {
        for (const int end : readEnds_) {
            close(end);
        }
    }

    std::vector<int> readEnds_;
};

TEST_P(TakeInhibitorLocksTest, HoldsWhatLogindGaveUntilReleased) {
    const LocksCase& c = GetParam();
    std::vector<std::string> asked;
    AwakeRequest request = TakeInhibitorLocks([&](const InhibitorLock& lock, std::string& why) {
        asked.push_back(std::string(lock.what) + ":" + lock.mode);
        if (!c.granted.at(asked.size() - 1)) {
            why = "org.freedesktop.DBus.Error.AccessDenied: not you";
            return -1;
        }
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnds_.push_back(ends[0]);
        return ends[1];
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(request.report, c.report);
    ASSERT_EQ(readEnds_.size(), c.held);
    EXPECT_EQ(request.hold != nullptr, c.held > 0);
    for (const int end : readEnds_) {
        EXPECT_FALSE(Ended(end)) << "a lock ended while the hold lives";
    }
    request.hold.reset();
    for (const int end : readEnds_) {
        EXPECT_TRUE(Ended(end)) << "a lock outlived the hold";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TakeInhibitorLocksTest,
    ::testing::Values(
        LocksCase{"BothTaken",
                  {true, true},
                  {"sleep:block", "shutdown:delay"},
                  2,
                  "keeping the computer awake until the update ends: logind blocks sleep and "
                  "delays shutdown"},
        // Without the sleep lock the shutdown lock is not worth asking for.
        LocksCase{"SleepRefused",
                  {false},
                  {"sleep:block"},
                  0,
                  "the computer may go to sleep during the update: logind did not take the "
                  "sleep lock (org.freedesktop.DBus.Error.AccessDenied: not you)"},
        LocksCase{"ShutdownRefused",
                  {true, false},
                  {"sleep:block", "shutdown:delay"},
                  1,
                  "keeping the computer awake until the update ends: logind blocks sleep; "
                  "logind did not take the shutdown lock "
                  "(org.freedesktop.DBus.Error.AccessDenied: not you)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NoSystemBus, SaysWhyAndHoldsNothing) {
    const AwakeRequest request = NoSystemBus("No such file or directory");
    EXPECT_EQ(request.hold, nullptr);
    EXPECT_EQ(request.report,
              "the computer may go to sleep during the update: no D-Bus system bus (No such "
              "file or directory)");
}

}  // namespace
}  // namespace tolvex::desktop
