// Replies at the edge of every read deadline, over the in-process simulator. Single-threaded
// and several hundred cases long: nothing for ThreadSanitizer to see, so its run leaves it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "update/tests/sim_update_fixture.h"

namespace tolvex {
namespace {

using testing::Bytes;
using testing::MakePayload;
using testing::RecordingFrontEnd;
using testing::Sum;
using testing::UpdateHardwareTest;

// Replies carry no sequence number: one that comes after its read gave up must never be taken
// for the answer to a later command, nor thrown away unseen while the frame it answers may have
// been stored. Each row moves one of the device's answers across one of the program's read
// deadlines, on a chip whose latency timer holds every short reply back, for a device of each
// kind and a payload of each kind. Whatever the timing, an update either ends with the payload
// verified on the device, or with the message of the stage whose deadline was missed; never
// "Ok" over a wrong image.

// Which device answers. A generation A device refuses a block sent again (its tag is the block
// index); generation B, and a device that does not check the tag, store it a second time.
struct DeviceKind {
    const char* name;
    const char* keys;
};
const DeviceKind kDeviceKinds[] = {
    {"GenerationA", "generation=A"},
    {"GenerationB", "generation=B"},
    {"AnyTag", "generation=A;tag=any"},
};

// The chip's latency timer, and whether the program learns it: a chip that takes no lower
// value is read and left at it; with the timer left alone the program never reads it.
struct TimerCase {
    const char* name;
    std::uint8_t ms;
    LatencyTimerUse use;
};
const TimerCase kTimerCases[] = {
    {"Timer1", 1, LatencyTimerUse::Lower},          {"Timer2", 2, LatencyTimerUse::Lower},
    {"Timer3", 3, LatencyTimerUse::Lower},          {"Timer7", 7, LatencyTimerUse::Lower},
    {"Timer16", 16, LatencyTimerUse::Lower},        {"Timer24", 24, LatencyTimerUse::Lower},
    {"Timer255", 255, LatencyTimerUse::Lower},      {"Stock16", 16, LatencyTimerUse::LeaveAlone},
    {"Stock255", 255, LatencyTimerUse::LeaveAlone},
};

// One read deadline of the program and the device's time that moves its answer across it.
struct DeadlineCase {
    const char* name;
    std::uint32_t deadlineMs;  // after the command
    std::string (*keys)(std::uint32_t delayMs);
    UpdateResult failure;  // the stage's message when the answer misses it
};
const DeadlineCase kDeadlineCases[] = {
    // Identify reads 8 bytes for 250 ms; a late answer is let pass and asked for again.
    {"Identify", 250, [](std::uint32_t ms) { return "identify_ms=" + std::to_string(ms); },
     UpdateResult::ConnectFailed},
    // Each keep-alive of the erase must come within 3000 ms of the one before.
    {"EraseKeepAlive", 3000,
     [](std::uint32_t ms) { return "erase_ms=6500;keepalive_ms=" + std::to_string(ms); },
     UpdateResult::EraseFailed},
    // A block's reply is read for 2000 ms ...
    {"Block", 2000, [](std::uint32_t ms) { return "program_ms=" + std::to_string(ms); },
     UpdateResult::TransmitFailed},
    // ... then the line is let fall quiet for one more read and the hand-over time before the
    // frame goes again.
    {"Settle", 4000, [](std::uint32_t ms) { return "program_ms=" + std::to_string(ms); },
     UpdateResult::TransmitFailed},
    // The verify's answer is read for 120 s.
    {"Verify", 120000, [](std::uint32_t ms) { return "verify_ms=" + std::to_string(ms); },
     UpdateResult::VerifyFailed},
};

enum class PayloadKind {
    OneBlock,
    // One block whose sum is 0x8000: two extra copies of it leave the 16-bit sum the verify
    // compares as it was, so only the replies can tell.
    OneBlockSum8000,
    SeveralBlocks,
};
const PayloadKind kPayloadKinds[] = {PayloadKind::OneBlock, PayloadKind::OneBlockSum8000,
                                     PayloadKind::SeveralBlocks};

Bytes PayloadOf(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::OneBlock:
            return MakePayload(kBlockSize, 5);
        case PayloadKind::OneBlockSum8000: {
            Bytes payload(kBlockSize, 0);
            std::copy(kUpdateTrailer.begin(), kUpdateTrailer.end(),
                      payload.end() - static_cast<long>(kUpdateTrailer.size()));
            std::uint32_t missing = 0x8000u - Sum(payload);
            for (std::size_t i = 0; missing > 0; ++i) {
                payload[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(missing, 0xFF));
                missing -= payload[i];
            }
            return payload;
        }
        case PayloadKind::SeveralBlocks:
            return MakePayload(2000, 6);
    }
    return {};
}

const char* PayloadName(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::OneBlock:
            return "OneBlock";
        case PayloadKind::OneBlockSum8000:
            return "OneBlockSum8000";
        case PayloadKind::SeveralBlocks:
            return "SeveralBlocks";
    }
    return "";
}

void PrintTo(const DeviceKind& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const DeadlineCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(PayloadKind kind, std::ostream* os) {
    *os << PayloadName(kind);
}

using EdgeParam = std::tuple<DeviceKind, TimerCase, DeadlineCase, PayloadKind>;

class ReplyEdgeTest : public UpdateHardwareTest, public ::testing::WithParamInterface<EdgeParam> {};

TEST_P(ReplyEdgeTest, VerifiedImageOrTheStagesMessage) {
    const auto& [device, timer, deadline, payloadKind] = GetParam();
    const Bytes payload = PayloadOf(payloadKind);
    ASSERT_TRUE(payloadKind != PayloadKind::OneBlockSum8000 || Sum(payload) == 0x8000u);
    latencyTimer = timer.use;
    // From well before the deadline (a reply waits up to a whole latency period in the chip)
    // to beyond it and the hand-over time, in at most about 60 steps.
    const std::uint32_t handOver =
        HandOverMsFor(timer.use == LatencyTimerUse::Lower ? timer.ms : std::uint8_t{0});
    const std::uint32_t from =
        deadline.deadlineMs > timer.ms + 4u ? deadline.deadlineMs - timer.ms - 4u : 0u;
    const std::uint32_t to = deadline.deadlineMs + handOver + 4;
    const std::uint32_t step = std::max<std::uint32_t>(1, (to - from) / 60);
    const std::string path = WriteFile(kStandardHeader, payload);
    int succeeded = 0;
    for (std::uint32_t delay = from; delay <= to; delay += step) {
        SCOPED_TRACE(deadline.keys(delay));
        frontEnd = RecordingFrontEnd{};
        testing::FreshBootloaderState::Reset();
        const std::string ms = std::to_string(timer.ms);
        Install(std::string(device.keys) + ";latency_ms=" + ms + ";latency_min=" + ms + ";" +
                deadline.keys(delay));

        const UpdateResult result = Run(path);

        const sim::Snapshot snap = sim::Inspect();
        if (result == UpdateResult::Ok) {
            ++succeeded;
            EXPECT_EQ(snap.flash, payload);
            EXPECT_EQ(snap.verifyCount, 1u);
            EXPECT_TRUE(frontEnd.errors.empty());
        } else {
            EXPECT_EQ(result, deadline.failure)
                << "\"" << UpdateMessage(result) << "\", expected \""
                << UpdateMessage(deadline.failure) << "\"";
            EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{result});
        }
        ExpectReleased(snap);
    }
    // Every deadline leaves room for an answer in time.
    EXPECT_GT(succeeded, 0);
}

INSTANTIATE_TEST_SUITE_P(Edges, ReplyEdgeTest,
                         ::testing::Combine(::testing::ValuesIn(kDeviceKinds),
                                            ::testing::ValuesIn(kTimerCases),
                                            ::testing::ValuesIn(kDeadlineCases),
                                            ::testing::ValuesIn(kPayloadKinds)),
                         [](const ::testing::TestParamInfo<EdgeParam>& edge) {
                             return std::string(std::get<DeadlineCase>(edge.param).name) + "_" +
                                    std::get<DeviceKind>(edge.param).name + "_" +
                                    std::get<TimerCase>(edge.param).name + "_" +
                                    PayloadName(std::get<PayloadKind>(edge.param));
                         });

}  // namespace
}  // namespace tolvex
