// The whole update against the in-process simulator at time scale 0 (no real waiting): a
// fixture that installs a scenario, writes update files, runs the update with a recording front
// end and checks that every exit released what it opened. Shared by the update's test programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/bootloader_state.h"
#include "tests/support/temp_folder.h"
#include "update/tests/recording_front_end.h"
#include "update/update_hardware.h"

namespace tolvex::testing {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using RecordingFrontEnd = test::RecordingFrontEnd;

// A payload of `size` bytes (at least 4) that ends in the trailer; the rest is a simple
// pseudo-random sequence, so a dropped or reordered block shows.
inline Bytes MakePayload(std::size_t size, std::uint32_t seed = 1) {
    Bytes payload(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i + kUpdateTrailer.size() < size; ++i) {
        state = state * 1103515245u + 12345u;
        payload[i] = static_cast<std::uint8_t>(state >> 16);
    }
    std::copy(kUpdateTrailer.begin(), kUpdateTrailer.end(),
              payload.end() - static_cast<long>(kUpdateTrailer.size()));
    return payload;
}

inline std::uint32_t Sum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return sum;
}

// Descriptors this process holds, where the platform can tell (Linux); used to show that
// the update file is closed on every path. Under Wine /proc/self/fd exists but lists Wine's
// own descriptors, which other Wine processes change, so Windows builds never look.
inline std::optional<std::size_t> OpenDescriptors() {
#if !defined(__linux__)
    return std::nullopt;
#else
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) {
        return std::nullopt;
    }
    std::size_t count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        ++count;
    }
    return count;
#endif
}

// The transfer timeouts are the third SetCommTimeouts call of an update (after identify and
// erase); this wrapper makes exactly that call fail and passes every other one through.
inline d2xx_fn::FT_W32_SetCommTimeouts realSetCommTimeouts = nullptr;
inline int setCommTimeoutsCalls = 0;
inline D2xxBool TOLVEX_D2XX_CALL FailThirdSetCommTimeouts(D2xxHandle handle,
                                                          D2xxTimeouts* timeouts) {
    if (++setCommTimeoutsCalls == 3) {
        return 0;
    }
    return realSetCommTimeouts(handle, timeouts);
}

// Advances by a fixed step at every read, so checkpoint texts are predictable.
struct SteppingClock {
    std::uint32_t now = 5000;
    std::uint32_t step = 30000;
    int reads = 0;
};

class UpdateHardwareTest : public ::testing::Test {
  protected:
    FreshBootloaderState fresh;

    std::string WriteFile(std::string_view header, const Bytes& payload) {
        static int serial = 0;
        return temp.Write("update-" + std::to_string(++serial) + ".tvu",
                          {header, testing::AsChars(payload)});
    }

    void Install(const std::string& keys) {
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario("timescale=0;" + keys, scenario, error)) << error;
        sim::InstallSimulator(scenario, sim::Recording::On);
    }

    UpdateResult Run(const std::string& path, D2xxBindResult simulateBind = D2xxBindResult::Ok,
                     const DeviceSelector& device = {}) {
        UpdateOptions options;
        options.device = device;
        options.latencyTimer = latencyTimer;
        AccessOptions access;
        access.bind = [simulateBind, this](D2xxBinding& binding) {
            const D2xxBindResult result = sim::BindInProcess(binding, simulateBind);
            if (result == D2xxBindResult::Ok && failTransferTimeouts) {
                realSetCommTimeouts = binding.entryPoints.FT_W32_SetCommTimeouts;
                setCommTimeoutsCalls = 0;
                binding.entryPoints.FT_W32_SetCommTimeouts = &FailThirdSetCommTimeouts;
            }
            return result;
        };
        options.access = MakeDeviceAccess(access);
        options.checkedFile = checkedFile;
        options.clock = [this] {
            ++clock.reads;
            const std::uint32_t now = clock.now;
            clock.now += clock.step;
            return now;
        };
        return UpdateHardware(path, frontEnd, options);
    }

    // What every exit must leave: labels hidden, each opened handle closed exactly once,
    // the library released as often as it was bound, the file's descriptor gone.
    void ExpectReleased(const sim::Snapshot& snap) {
        EXPECT_FALSE(frontEnd.statusVisible);
        EXPECT_FALSE(frontEnd.estimateVisible);
        for (const auto& handle : snap.handles) {
            EXPECT_EQ(handle.closes, 1u);
        }
        EXPECT_EQ(snap.closes, snap.opens);
        EXPECT_EQ(snap.releases, snap.binds);
    }

    RecordingFrontEnd frontEnd;
    SteppingClock clock;
    bool failTransferTimeouts = false;
    std::optional<FileCheck> checkedFile;
    LatencyTimerUse latencyTimer = LatencyTimerUse::Lower;
    testing::TempFolder temp;
};

}  // namespace tolvex::testing
