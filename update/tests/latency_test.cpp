// The chip's latency timer over a whole update, against the in-process simulator: read and
// lowered once connected, put back right before the device is closed, whichever way the
// update ends; left alone, or done without, with no latency call at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/bootloader_state.h"
#include "tests/support/temp_folder.h"
#include "update/tests/recording_front_end.h"
#include "update/update_hardware.h"

namespace tolvex {
namespace {

using Calls = std::vector<std::string>;

// The driver calls in the simulator's trace, each as "FT_Name(arguments)" without its result.
Calls DriverCalls() {
    Calls calls;
    for (const std::string& line : sim::Inspect().calls) {
        const auto start = line.find("FT_");
        if (start != std::string::npos && line.find('#') == std::string::npos) {
            calls.push_back(line.substr(start, line.find(')', start) + 1 - start));
        }
    }
    return calls;
}

class LatencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 2000 payload bytes: 8 blocks, the last 4 bytes the trailer.
        payload.assign(2000, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(i * 13u + 5u);
        }
        payload.replace(payload.size() - 4, 4, "\x5A\xA5\x5A\xA5");
        path = temp.Write("update.tvu", {kStandardHeader, payload});
    }
    testing::FreshBootloaderState fresh;

    void Install(const std::string& keys) {
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario("timescale=0;" + keys, scenario, error)) << error;
        sim::InstallSimulator(scenario, sim::Recording::On);
    }

    UpdateResult Run(LatencyTimerUse use, bool driverHasTheNames = true) {
        UpdateOptions options;
        options.latencyTimer = use;
        AccessOptions access;
        access.bind = [driverHasTheNames](D2xxBinding& binding) {
            const D2xxBindResult result = sim::BindInProcess(binding);
            if (!driverHasTheNames) {
                binding.entryPoints.FT_GetLatencyTimer = nullptr;
                binding.entryPoints.FT_SetLatencyTimer = nullptr;
            }
            return result;
        };
        options.access = MakeDeviceAccess(access);
        return UpdateHardware(path, frontEnd, options);
    }

    testing::TempFolder temp;
    std::string payload;
    std::string path;
    test::RecordingFrontEnd frontEnd;
};

struct ExitCase {
    const char* name;
    const char* keys;
    std::uint32_t stopAfterBlocks;  // 0: no stop
    bool stopFromTheStart;
    UpdateResult result;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class LatencyExitTest : public LatencyTest, public ::testing::WithParamInterface<ExitCase> {};

// Every exit once the device is open: the timer was read and lowered right after the line was
// set up, and the value read is set back as the very last call before the close.
TEST_P(LatencyExitTest, TheTimerIsPutBackRightBeforeTheClose) {
    const ExitCase& c = GetParam();
    Install(c.keys);
    frontEnd.stopAfterBlocks = c.stopAfterBlocks;
    frontEnd.stopFromTheStart = c.stopFromTheStart;
    EXPECT_EQ(Run(LatencyTimerUse::Lower), c.result);

    const Calls calls = DriverCalls();
    const auto mask =
        std::find(calls.begin(), calls.end(), "FT_W32_SetCommMask(h=0x5101, mask=0x0)");
    ASSERT_TRUE(mask != calls.end());
    ASSERT_GE(calls.end() - mask, 5);
    EXPECT_EQ(*(mask + 1), "FT_GetLatencyTimer(h=0x5101)");
    EXPECT_EQ(*(mask + 2), "FT_SetLatencyTimer(h=0x5101, latency=1)");
    EXPECT_EQ(*(calls.end() - 2), "FT_SetLatencyTimer(h=0x5101, latency=16)");
    EXPECT_EQ(calls.back(), "FT_W32_CloseHandle(h=0x5101)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_W32_CloseHandle(h=0x5101)"), 1);
    EXPECT_EQ(sim::Inspect().handles.at(0).closes, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LatencyExitTest,
    ::testing::Values(
        ExitCase{"Success", "", 0, false, UpdateResult::Ok},
        ExitCase{"NoIdentifier", "identify_short=3", 0, false, UpdateResult::ConnectFailed},
        ExitCase{"UnknownHardware", "id=X:9.0231", 0, false, UpdateResult::UnknownHardware},
        ExitCase{"WrongModel", "model=pro", 0, false, UpdateResult::FileNotReadable},
        ExitCase{"StopBeforeErase", "", 0, true, UpdateResult::Stopped},
        ExitCase{"EraseFails", "erase=nak", 0, false, UpdateResult::EraseFailed},
        ExitCase{"IdentifyTimeoutsFail", "fail=timeouts", 0, false, UpdateResult::ConnectFailed},
        ExitCase{"BlockNeverAcked", "nak_block=2;nak_times=always", 0, false,
                 UpdateResult::TransmitFailed},
        ExitCase{"DeviceVanishes", "vanish_block=3", 0, false, UpdateResult::TransmitFailed},
        ExitCase{"StopDuringTransfer", "", 3, false, UpdateResult::Stopped},
        ExitCase{"VerifyFails", "verify=nak", 0, false, UpdateResult::VerifyFailed},
        ExitCase{"CloseFails", "fail=close", 0, false, UpdateResult::CloseFailed}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return param.param.name; });

// A failure of either call costs only speed.
TEST_F(LatencyTest, AFailingLatencyCallNeverFailsTheUpdate) {
    for (const char* keys : {"fail=getlatency", "fail=setlatency", "fail=getlatency,setlatency"}) {
        SCOPED_TRACE(keys);
        Install(keys);
        EXPECT_EQ(Run(LatencyTimerUse::Lower), UpdateResult::Ok);
        const sim::Snapshot seen = sim::Inspect();
        EXPECT_EQ(std::string(seen.flash.begin(), seen.flash.end()), payload);
        EXPECT_EQ(seen.latencyMs, 16u);
    }
}

// Left alone, or with a driver that lacks the two names, the update makes no latency call, and
// the two talk to the driver alike: the same calls at the same (model) times. A timer the
// update does not use costs it nothing.
TEST_F(LatencyTest, LeftAloneOrWithoutTheNamesTheUpdateMakesTheSameCallsAndNoLatencyCall) {
    Install("");
    ASSERT_EQ(Run(LatencyTimerUse::LeaveAlone), UpdateResult::Ok);
    const std::vector<std::string> leftAlone = sim::Inspect().calls;

    Install("");
    ASSERT_EQ(Run(LatencyTimerUse::Lower, false), UpdateResult::Ok);
    const sim::Snapshot seen = sim::Inspect();
    EXPECT_EQ(seen.calls, leftAlone);
    EXPECT_EQ(std::string(seen.flash.begin(), seen.flash.end()), payload);
    for (const std::string& line : leftAlone) {
        EXPECT_EQ(line.find("Latency"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tolvex
