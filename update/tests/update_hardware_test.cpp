// The whole update against the in-process simulator at time scale 0 (no real waiting).
#include "update/update_hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bootloader/bootloader.h"
#include "sim/simulator.h"
#include "tests/support/temp_folder.h"
#include "update/tests/recording_front_end.h"

namespace tolvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using test::RecordingFrontEnd;

// A payload of `size` bytes (at least 4) that ends in the trailer; the rest is a simple
// pseudo-random sequence, so a dropped or reordered block shows.
Bytes MakePayload(std::size_t size, std::uint32_t seed = 1) {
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

std::uint32_t Sum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return sum;
}

// Descriptors this process holds, where the platform can tell (Linux); used to show that
// the update file is closed on every path. Under Wine /proc/self/fd exists but lists Wine's
// own descriptors, which other Wine processes change, so Windows builds never look.
std::optional<std::size_t> OpenDescriptors() {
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
d2xx_fn::FT_W32_SetCommTimeouts realSetCommTimeouts = nullptr;
int setCommTimeoutsCalls = 0;
D2xxBool TOLVEX_D2XX_CALL FailThirdSetCommTimeouts(D2xxHandle handle, D2xxTimeouts* timeouts) {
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
    void SetUp() override {
        BlockSize = kBlockSize;
        TagWithBlockIndex = true;
    }
    void TearDown() override {
        BlockSize = kBlockSize;
        TagWithBlockIndex = true;
    }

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
        options.bindDriver = [simulateBind, this](D2xxBinding& binding) {
            const D2xxBindResult result = sim::BindInProcess(binding, simulateBind);
            if (result == D2xxBindResult::Ok && failTransferTimeouts) {
                realSetCommTimeouts = binding.entryPoints.FT_W32_SetCommTimeouts;
                setCommTimeoutsCalls = 0;
                binding.entryPoints.FT_W32_SetCommTimeouts = &FailThirdSetCommTimeouts;
            }
            return result;
        };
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
    LatencyTimerUse latencyTimer = LatencyTimerUse::Lower;
    testing::TempFolder temp;
};

// --- Success ---------------------------------------------------------------------------------

struct SuccessCase {
    const char* name;
    const char* keys;
    std::string_view header;
    std::size_t payloadSize;
    std::uint32_t retries;
};

void PrintTo(const SuccessCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateSuccessTest : public UpdateHardwareTest,
                          public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(UpdateSuccessTest, FlashEqualsPayload) {
    const SuccessCase& c = GetParam();
    Install(c.keys);
    const Bytes payload = MakePayload(c.payloadSize, 7);
    const std::string path = WriteFile(c.header, payload);
    const auto descriptorsBefore = OpenDescriptors();

    EXPECT_EQ(Run(path), UpdateResult::Ok);

    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.flash, payload);  // byte for byte
    EXPECT_EQ(snap.eraseCount, 1u);
    EXPECT_EQ(snap.verifyCount, 1u);
    EXPECT_EQ(snap.opens, 1u);
    EXPECT_EQ(snap.binds, 1u);
    ExpectReleased(snap);
    if (descriptorsBefore) {
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
    const std::uint32_t blocks =
        static_cast<std::uint32_t>((c.payloadSize + kBlockSize - 1) / kBlockSize);
    ASSERT_FALSE(frontEnd.progress.empty());
    EXPECT_EQ(frontEnd.progress.back().totalBlocks, blocks);
    EXPECT_EQ(frontEnd.progress.back().payloadBytes, c.payloadSize);
    const auto acked = std::count_if(snap.frames.begin(), snap.frames.end(),
                                     [](const sim::ReceivedFrame& f) { return f.acked; });
    EXPECT_EQ(static_cast<std::uint32_t>(acked), blocks);
    EXPECT_EQ(snap.frames.size(), blocks + frontEnd.progress.back().retries);
    EXPECT_EQ(frontEnd.progress.back().retries, c.retries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSuccessTest,
    ::testing::Values(SuccessCase{"Standard", "model=standard", kStandardHeader, 60000, 0},
                      SuccessCase{"Pro", "model=pro", kProHeader, 60123, 0},
                      SuccessCase{"GenerationB", "generation=B", kStandardHeader, 30001, 0},
                      SuccessCase{"OneRetriedBlock", "nak_block=3;nak_times=2", kStandardHeader,
                                  2000, 2},
                      SuccessCase{"SmallestFile", "", kStandardHeader, 4, 0},
                      SuccessCase{"PendingWrites", "pending=all", kStandardHeader, 1000, 0}),
    [](const ::testing::TestParamInfo<SuccessCase>& param) { return param.param.name; });

TEST_F(UpdateHardwareTest, LabelSequenceOnSuccess) {
    Install("");
    // 240 blocks of payload in a 60016-byte file: total blocks 240, 241 transmit calls, so
    // checkpoints at 100 (one hundred left) and 200 (none left).
    const std::string path = WriteFile(kStandardHeader, MakePayload(60000));
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    EXPECT_EQ(frontEnd.calls, (Calls{
                                  "status=Erasing...",
                                  "status:show",
                                  "estimate=1 minute to complete the upgrade",
                                  "estimate:show",
                                  "status=Transmitting...",
                                  "estimate=30 seconds to complete the upgrade",
                                  "estimate=1 second to complete the upgrade",
                                  "estimate:hide",
                                  "status=Verifying...",
                                  "status:hide",
                              }));
    EXPECT_EQ(clock.reads, 3);  // start and two checkpoints, never per block
    EXPECT_EQ(frontEnd.hardwareId.substr(0, 4), "m:9.");
    EXPECT_EQ(
        frontEnd.stages,
        (std::vector<UpdateStage>{UpdateStage::BindDriver, UpdateStage::CheckFile,
                                  UpdateStage::Connect, UpdateStage::Identify, UpdateStage::Erase,
                                  UpdateStage::Transmit, UpdateStage::Verify, UpdateStage::Close}));
}

TEST_F(UpdateHardwareTest, TheLastStageHeardIsTheOneThatFailed) {
    const struct {
        const char* keys;
        UpdateStage stage;
    } cases[] = {
        {"devices=0", UpdateStage::Connect},
        {"identify_short=3", UpdateStage::Identify},
        {"erase=nak", UpdateStage::Erase},
        {"nak_block=0;nak_times=always", UpdateStage::Transmit},
        {"verify=nak", UpdateStage::Verify},
        {"fail=close", UpdateStage::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Install(c.keys);
        frontEnd = RecordingFrontEnd{};
        EXPECT_NE(Run(WriteFile(kStandardHeader, MakePayload(600))), UpdateResult::Ok);
        ASSERT_FALSE(frontEnd.stages.empty());
        EXPECT_EQ(frontEnd.stages.back(), c.stage);
    }
}

TEST_F(UpdateHardwareTest, AChosenDeviceIsTheOneUpdatedAndAnUnknownOneIsNeverOpened) {
    const std::string path = WriteFile(kStandardHeader, MakePayload(600));
    DeviceSelector selector;
    std::string error;

    // The second device of two carries no bootloader: it opens, but does not answer.
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("#1", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::ConnectFailed);
    sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.handles.size(), 1u);
    EXPECT_EQ(snap.handles[0].locationId, sim::LocationIdOf(1));
    EXPECT_EQ(snap.identifyCount, 0u);
    ASSERT_EQ(frontEnd.opened.size(), 1u);
    EXPECT_EQ(frontEnd.opened[0].location, sim::LocationIdOf(1));
    ExpectReleased(snap);

    frontEnd = RecordingFrontEnd{};
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("0x9999", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::ConnectFailed);
    snap = sim::Inspect();
    EXPECT_EQ(snap.opens, 0u);
    EXPECT_EQ(frontEnd.openReport.failure, OpenFailure::NotFound);
    EXPECT_TRUE(frontEnd.opened.empty());
    EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{UpdateResult::ConnectFailed});
    ExpectReleased(snap);

    frontEnd = RecordingFrontEnd{};
    Install("devices=2");
    ASSERT_TRUE(ParseDeviceSelector("0x2111", selector, error));
    EXPECT_EQ(Run(path, D2xxBindResult::Ok, selector), UpdateResult::Ok);
    EXPECT_EQ(sim::Inspect().flash, MakePayload(600));
}

TEST_F(UpdateHardwareTest, PayloadOfExactlyOneBlock) {
    Install("");
    const Bytes payload = MakePayload(kBlockSize);
    ASSERT_EQ(Run(WriteFile(kStandardHeader, payload)), UpdateResult::Ok);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 1u);  // the second call reads nothing and sends nothing
    EXPECT_EQ(snap.frames[0].bytes.size(), kBlockSize + 5);
    ASSERT_EQ(frontEnd.progress.size(), 2u);
    EXPECT_EQ(frontEnd.progress.back().blocksDone, 2u);
    EXPECT_EQ(frontEnd.progress.back().totalBlocks, 1u);
    EXPECT_EQ(snap.flash, payload);
}

// The first ACK-ended erase switches the tag for the rest of the process: a later update on
// hardware that ends its erase with 'N' still tags with the sum's high byte.
TEST_F(UpdateHardwareTest, TagStaysOnSumAfterAnAckEndedErase) {
    Install("generation=B");
    const Bytes payload = MakePayload(3000, 3);
    const std::string path = WriteFile(kStandardHeader, payload);
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    EXPECT_FALSE(TagWithBlockIndex);

    Install("generation=A;tag=any");
    ASSERT_EQ(Run(path), UpdateResult::Ok);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 12u);
    bool differsFromIndex = false;
    for (std::size_t i = 0; i < snap.frames.size(); ++i) {
        const Bytes& frame = snap.frames[i].bytes;
        const std::size_t n = frame.at(2);
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            sum += frame.at(3 + k);
        }
        EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(sum >> 8)) << "frame " << i;
        differsFromIndex = differsFromIndex || frame.back() != static_cast<std::uint8_t>(i);
    }
    EXPECT_TRUE(differsFromIndex);  // the payload tells the two tags apart
    EXPECT_EQ(snap.flash, payload);
}

TEST_F(UpdateHardwareTest, GenerationAKeepsTheIndexTag) {
    Install("generation=A;tag=index");
    ASSERT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::Ok);
    EXPECT_TRUE(TagWithBlockIndex);
}

TEST_F(UpdateHardwareTest, StopRequestEndsAfterTheCurrentBlockWithoutABox) {
    Install("");
    frontEnd.stopAfterBlocks = 2;
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(5000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.frames.size(), 2u);
    EXPECT_EQ(snap.verifyCount, 0u);
    ExpectReleased(snap);
}

TEST_F(UpdateHardwareTest, StopRequestBeforeTheEraseLeavesTheHardwareUntouched) {
    Install("");
    frontEnd.stopFromTheStart = true;
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(5000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(snap.identifyCount, 1u);  // identified and matched first
    EXPECT_EQ(snap.eraseCount, 0u);
    EXPECT_TRUE(snap.frames.empty());
    EXPECT_FALSE(frontEnd.statusVisible);
    EXPECT_FALSE(frontEnd.estimateVisible);
    ExpectReleased(snap);
}

// --- Late replies: the timing edges ------------------------------------------------------------

// --- Replies at the edge of every read deadline ---------------------------------------------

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
    int succeeded = 0;
    for (std::uint32_t delay = from; delay <= to; delay += step) {
        SCOPED_TRACE(deadline.keys(delay));
        frontEnd = RecordingFrontEnd{};
        TagWithBlockIndex = true;
        const std::string ms = std::to_string(timer.ms);
        Install(std::string(device.keys) + ";latency_ms=" + ms + ";latency_min=" + ms + ";" +
                deadline.keys(delay));

        const UpdateResult result = Run(WriteFile(kStandardHeader, payload));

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

constexpr auto kOkResult = UpdateResult::Ok;
constexpr auto kTransmit = UpdateResult::TransmitFailed;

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

// A device whose erase never ends holds the update for as long as it sends keep-alives; a
// stop request ends it at the next one, with everything released and no box.
TEST_F(UpdateHardwareTest, StopRequestEndsAnEraseThatNeverEnds) {
    Install("erase_ms=4000000;keepalive_ms=400");  // 10000 keep-alives, over an hour
    frontEnd.stopAtPoll = 4;  // the look before the erase, then the third keep-alive
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::Stopped);
    const sim::Snapshot snap = sim::Inspect();
    EXPECT_EQ(frontEnd.polls, 4);
    EXPECT_EQ(snap.eraseCount, 1u);
    EXPECT_TRUE(snap.frames.empty());
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(frontEnd.stages.back(), UpdateStage::Erase);
    ExpectReleased(snap);
}

// --- The file changes while it is being sent ---------------------------------------------------

// What another program does to the update file after block 3 has gone out.
enum class Change { CutShort, Append, RewriteAhead, RewriteSent };

struct ChangeCase {
    const char* name;
    Change change;
    UpdateResult result;
    FileRejection reason;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateFileChangeTest : public UpdateHardwareTest,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(UpdateFileChangeTest, OnlyTheBytesThatPassedTheChecksAreVerified) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps writers out while the file is open (windows_e2e_share_read)";
#else
    const ChangeCase& c = GetParam();
    Install("");
    const Bytes payload = MakePayload(5000, 9);
    const std::string path = WriteFile(kStandardHeader, payload);
    frontEnd.onProgress = [&](const TransferProgress& progress) {
        if (progress.blocksDone != 3) {
            return;
        }
        const auto at = [](std::size_t payloadOffset) {
            return static_cast<std::streamoff>(kUpdateHeaderSize + payloadOffset);
        };
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        switch (c.change) {
            case Change::CutShort:
                file.close();
                std::filesystem::resize_file(path, kUpdateHeaderSize + 2500);
                break;
            case Change::Append:
                file.seekp(0, std::ios::end);
                file << "appended after the checks";
                break;
            case Change::RewriteAhead:
                file.seekp(at(4000));
                file << "same length, other bytes";
                break;
            case Change::RewriteSent:
                file.seekp(at(100));
                file << "same length, other bytes";
                break;
        }
        ASSERT_TRUE(c.change == Change::CutShort || file.good());
    };

    EXPECT_EQ(Run(path), c.result);

    const sim::Snapshot snap = sim::Inspect();
    if (c.result == UpdateResult::Ok) {
        EXPECT_EQ(snap.flash, payload);  // what was checked, not what the file holds now
        EXPECT_TRUE(frontEnd.rejections.empty());
    } else {
        EXPECT_EQ(snap.verifyCount, 0u);  // failed before the verify could approve it
        EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{c.result});
        EXPECT_EQ(frontEnd.rejections, std::vector<FileRejection>{c.reason});
    }
    ExpectReleased(snap);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFileChangeTest,
    ::testing::Values(
        ChangeCase{"CutShort", Change::CutShort, kTransmit, FileRejection::CutAfterCheck},
        ChangeCase{"RewrittenAhead", Change::RewriteAhead, kTransmit,
                   FileRejection::ChangedAfterCheck},
        // Bytes past the checked size were never part of the update, and bytes already sent
        // were sent as checked: the device holds exactly the payload that passed.
        ChangeCase{"Appended", Change::Append, kOkResult, FileRejection::None},
        ChangeCase{"RewrittenBehind", Change::RewriteSent, kOkResult, FileRejection::None}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// --- Failures --------------------------------------------------------------------------------

enum class FileKind { Good, Missing, BadTrailer, BadMagic, ProHeader, UnknownModel };

struct FailureCase {
    const char* name;
    const char* keys;
    FileKind file;
    D2xxBindResult bind;
    bool failTransferTimeouts;
    UpdateResult result;
    const char* message;
    bool erased;    // the hardware heard "XE"
    bool labelsUp;  // the labels had been shown before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateFailureTest : public UpdateHardwareTest,
                          public ::testing::WithParamInterface<FailureCase> {
  protected:
    std::string MakeFile(FileKind kind) {
        const Bytes payload = MakePayload(2000);
        switch (kind) {
            case FileKind::Good:
                return WriteFile(kStandardHeader, payload);
            case FileKind::Missing:
                return (std::filesystem::path(::testing::TempDir()) / "tolvex_no_such_file.tvu")
                    .string();
            case FileKind::BadTrailer: {
                Bytes bad = payload;
                bad.back() = 0;
                return WriteFile(kStandardHeader, bad);
            }
            case FileKind::BadMagic:
                return WriteFile("TolvexFilf999999", payload);
            case FileKind::ProHeader:
                return WriteFile(kProHeader, payload);
            case FileKind::UnknownModel:
                return WriteFile("TolvexFile123456", payload);
        }
        return {};
    }
};

TEST_P(UpdateFailureTest, OneBoxThenEverythingReleased) {
    const FailureCase& c = GetParam();
    Install(c.keys);
    failTransferTimeouts = c.failTransferTimeouts;
    const std::string path = MakeFile(c.file);
    const auto descriptorsBefore = OpenDescriptors();

    EXPECT_EQ(Run(path, c.bind), c.result);

    const sim::Snapshot snap = sim::Inspect();
    EXPECT_EQ(frontEnd.errors, std::vector<UpdateResult>{c.result});
    ASSERT_FALSE(frontEnd.calls.empty());
    EXPECT_EQ(frontEnd.calls.back(), std::string("error=") + c.message);  // the box comes last
    EXPECT_FALSE(frontEnd.labelVisibleAtError);
    EXPECT_EQ(snap.eraseCount, c.erased ? 1u : 0u);
    if (!c.erased) {
        EXPECT_TRUE(snap.flash.empty());
    }
    const bool labelsShown = std::find(frontEnd.calls.begin(), frontEnd.calls.end(),
                                       "status:show") != frontEnd.calls.end();
    EXPECT_EQ(labelsShown, c.labelsUp);
    ExpectReleased(snap);
    if (descriptorsBefore) {
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
}

constexpr auto kOk = D2xxBindResult::Ok;

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"DriverNotFound", "", FileKind::Good, D2xxBindResult::NotFound, false,
                    UpdateResult::DriverNotFound, "FTD2XX.DLL not found", false, false},
        FailureCase{"DriverMissingName", "", FileKind::Good, D2xxBindResult::MissingEntryPoint,
                    false, UpdateResult::DriverInterface, "Error interfacing FTD2XX.DLL", false,
                    false},
        FailureCase{"FileMissing", "", FileKind::Missing, kOk, false, UpdateResult::FileNotReadable,
                    "File not readable!", false, false},
        FailureCase{"BadTrailer", "", FileKind::BadTrailer, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"BadMagicEvenWithoutDevice", "devices=0", FileKind::BadMagic, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"NoDevice", "devices=0", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"OpenFails", "fail=open", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"SetupFails", "fail=setupcomm", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"IdentifyTimeoutsFail", "fail=timeouts", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"EmptyIdentifier", "identify_short=3", FileKind::Good, kOk, false,
                    UpdateResult::ConnectFailed, "Unable to connect to the hardware!", false,
                    false},
        FailureCase{"UnknownHardware", "id=X:9.0231", FileKind::Good, kOk, false,
                    UpdateResult::UnknownHardware, "Unknown hardware!", false, false},
        FailureCase{"ProHardwareStandardFile", "model=pro", FileKind::Good, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"StandardHardwareProFile", "model=standard", FileKind::ProHeader, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"UnknownModelCode", "", FileKind::UnknownModel, kOk, false,
                    UpdateResult::FileNotReadable, "File not readable!", false, false},
        FailureCase{"EraseNak", "erase=nak", FileKind::Good, kOk, false, UpdateResult::EraseFailed,
                    "Error on erasing the hardware!", true, true},
        FailureCase{"EraseSilent", "erase=silent", FileKind::Good, kOk, false,
                    UpdateResult::EraseFailed, "Error on erasing the hardware!", true, true},
        FailureCase{"TransferTimeoutsFail", "", FileKind::Good, kOk, true,
                    UpdateResult::TransmitFailed, "Error on transmitting data to hardware!", true,
                    true},
        FailureCase{"FirstBlockNeverAcked", "nak_block=0;nak_times=always", FileKind::Good, kOk,
                    false, UpdateResult::TransmitFailed, "Error on transmitting data to hardware!",
                    true, true},
        FailureCase{"DeviceVanishes", "vanish_block=4", FileKind::Good, kOk, false,
                    UpdateResult::TransmitFailed, "Error on transmitting data to hardware!", true,
                    true},
        FailureCase{"VerifyNak", "verify=nak", FileKind::Good, kOk, false,
                    UpdateResult::VerifyFailed, "Error on verifying the hardware!", true, true},
        FailureCase{"VerifySilent", "verify=silent", FileKind::Good, kOk, false,
                    UpdateResult::VerifyFailed, "Error on verifying the hardware!", true, true},
        FailureCase{"CloseFails", "fail=close", FileKind::Good, kOk, false,
                    UpdateResult::CloseFailed, "Error on closing USB!", true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(UpdateHardwareTest, LabelSequenceOnEraseFailure) {
    Install("erase=nak");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::EraseFailed);
    EXPECT_EQ(frontEnd.calls, (Calls{
                                  "status=Erasing...",
                                  "status:show",
                                  "estimate=1 minute to complete the upgrade",
                                  "estimate:show",
                                  "status:hide",
                                  "estimate:hide",
                                  "error=Error on erasing the hardware!",
                              }));
}

TEST_F(UpdateHardwareTest, NeverAcknowledgedFirstBlockIsSentThreeTimes) {
    Install("nak_block=0;nak_times=always");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::TransmitFailed);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.frames.size(), 3u);
    EXPECT_EQ(snap.frames[0].bytes, snap.frames[2].bytes);
    EXPECT_EQ(snap.verifyCount, 0u);
    // The estimate label went before the status label and the box.
    const Calls tail(frontEnd.calls.end() - 3, frontEnd.calls.end());
    EXPECT_EQ(tail, (Calls{"estimate:hide", "status:hide",
                           "error=Error on transmitting data to hardware!"}));
}

TEST_F(UpdateHardwareTest, FailedCloseAfterVerifyIsReportedOnce) {
    Install("fail=close");
    EXPECT_EQ(Run(WriteFile(kStandardHeader, MakePayload(1000))), UpdateResult::CloseFailed);
    const sim::Snapshot snap = sim::Inspect();
    ASSERT_EQ(snap.handles.size(), 1u);
    EXPECT_EQ(snap.handles[0].closes, 1u);  // the failed close counts; no second attempt
    EXPECT_EQ(snap.deviceSum & 0xFFFFu, Sum(snap.flash) & 0xFFFFu);
}

TEST(UpdateMessageTest, Texts) {
    EXPECT_EQ(UpdateMessage(UpdateResult::Ok), "Hardware updated correctly!");
    EXPECT_EQ(UpdateMessage(UpdateResult::Stopped), "");
}

}  // namespace
}  // namespace tolvex
