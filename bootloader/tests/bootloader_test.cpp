#include "bootloader/bootloader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/d2xx_link.h"
#include "link/tests/fake_d2xx.h"
#include "tests/support/temp_folder.h"

namespace tolvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FakeD2xx;

constexpr std::uint8_t kNak = 0x15;

// A fresh fake device with an open link; BlockSize and TagWithBlockIndex are process-wide,
// so every test starts from their start-up values and leaves them so.
class BootloaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BlockSize = kBlockSize;
        TagWithBlockIndex = true;
        fake = &FakeD2xx::Reset();
        ASSERT_TRUE(ConnectHardware(FakeD2xx::Table(), link));
    }
    void TearDown() override {
        link.Close();
        BlockSize = kBlockSize;
        TagWithBlockIndex = true;
    }

    // The frames or commands written, one entry per write call (failed ones included).
    std::vector<Bytes> WriteCalls() const {
        std::vector<Bytes> out;
        for (const auto& call : fake->CallsOf("FT_W32_WriteFile")) {
            out.push_back(call.bytes);
        }
        return out;
    }

    // The read and write total timeouts of every SetCommTimeouts call; the other three
    // values must be 0.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> TimeoutsSet() const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& call : fake->CallsOf("FT_W32_SetCommTimeouts")) {
            const D2xxTimeouts& t = call.timeouts.value();
            EXPECT_EQ(t.readInterval, 0u);
            EXPECT_EQ(t.readTotalMultiplier, 0u);
            EXPECT_EQ(t.writeTotalMultiplier, 0u);
            out.emplace_back(t.readTotalConstant, t.writeTotalConstant);
        }
        return out;
    }

    // An accepted update file whose payload is `body` followed by the trailer, opened and
    // positioned at the payload.
    UpdateFile& OpenFile(Bytes body) {
        static int serial = 0;
        body.insert(body.end(), kUpdateTrailer.begin(), kUpdateTrailer.end());
        payload = body;
        const std::string path = temp.Write("block-" + std::to_string(++serial) + ".tvu",
                                            {kStandardHeader, testing::AsChars(body)});
        EXPECT_TRUE(file.Open(path));
        return file;
    }

    testing::TempFolder temp;  // outlives the file opened in it
    FakeD2xx* fake = nullptr;
    D2xxLink link;
    UpdateFile file;
    Bytes payload;  // the payload of the last file opened, trailer included
};

std::uint32_t Sum(const Bytes& bytes, std::size_t from = 0, std::size_t n = SIZE_MAX) {
    const auto end = n == SIZE_MAX ? bytes.end() : bytes.begin() + static_cast<long>(from + n);
    return std::accumulate(bytes.begin() + static_cast<long>(from), end, std::uint32_t{0});
}

// --- Identify --------------------------------------------------------------------------------

struct IdentifyCase {
    const char* name;
    std::vector<Bytes> replies;
    const char* failCall;  // nullptr: no driver call fails
    int failNth;
    bool ok;
    const char* id;
    int requests;  // "XX" writes attempted
};

void PrintTo(const IdentifyCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentifyTest : public BootloaderTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, Result) {
    const IdentifyCase& c = GetParam();
    // The device answers each request as it comes, so a short answer stays short.
    std::size_t next = 0;
    fake->onWrite = [&](FakeD2xx& device, const Bytes&) {
        if (next < c.replies.size()) {
            device.QueueReply(c.replies[next]);
        }
        ++next;
    };
    if (c.failCall != nullptr) {
        fake->FailCall(c.failCall, c.failNth);
    }
    std::string id = "stale";
    EXPECT_EQ(ReadHardwareId(link, id), c.ok);
    if (c.ok) {
        EXPECT_EQ(id, c.id);
    }
    const auto writes = WriteCalls();
    EXPECT_EQ(static_cast<int>(writes.size()), c.requests);
    for (const auto& w : writes) {
        EXPECT_EQ(w, (Bytes{'X', 'X'}));
    }
    if (c.failCall == nullptr || std::string(c.failCall) != "FT_W32_SetCommTimeouts") {
        EXPECT_EQ(TimeoutsSet(),
                  (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{250, 250}}));
    }
}

const Bytes kStandardId = {'m', ':', '9', '.', '0', '2', '3', '1'};
const Bytes kSevenBytes = {'m', ':', '9', '.', '0', '2', '3'};

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"EightBytes", {kStandardId}, nullptr, 0, true, "m:9.0231", 1},
        IdentifyCase{"ThreeShortAnswersGiveEmptyId",
                     {kSevenBytes, kSevenBytes, kSevenBytes},
                     nullptr,
                     0,
                     true,
                     "",
                     3},
        IdentifyCase{"NoAnswerAtAllGivesEmptyId", {}, nullptr, 0, true, "", 3},
        IdentifyCase{"ThirdAttemptAnswers",
                     {kSevenBytes, kSevenBytes, kStandardId},
                     nullptr,
                     0,
                     true,
                     "m:9.0231",
                     3},
        IdentifyCase{
            "NulEndsTheId", {{'M', ':', '9', 0, 'a', 'b', 'c', 'd'}}, nullptr, 0, true, "M:9", 1},
        IdentifyCase{"FirstWriteFails", {kStandardId}, "FT_W32_WriteFile", 1, false, "", 1},
        IdentifyCase{
            "SecondWriteFails", {kSevenBytes, kStandardId}, "FT_W32_WriteFile", 2, false, "", 2},
        IdentifyCase{"ReadFails", {kStandardId}, "FT_W32_ReadFile", 1, false, "", 1},
        IdentifyCase{"TimeoutsFail", {kStandardId}, "FT_W32_SetCommTimeouts", 1, false, "", 0}),
    [](const ::testing::TestParamInfo<IdentifyCase>& param) { return param.param.name; });

// An answer that comes after its read gave up must not be read as the next request's answer,
// nor be left for the erase to read as its reply.
TEST_F(BootloaderTest, AnIdentifyAnswerThatComesLateIsLetPass) {
    int requests = 0;
    fake->onWrite = [&](FakeD2xx& device, const Bytes& bytes) {
        if (bytes == Bytes{'X', 'X'} && ++requests == 1) {
            device.QueueReply(Bytes{});  // nothing within the first read
            device.QueueReply(Bytes{'M', ':', '9', '.', 'l', 'a', 't', 'e'});
        } else if (bytes == Bytes{'X', 'X'}) {
            device.QueueReply(kStandardId);
        } else if (bytes == Bytes{'X', 'E'}) {
            device.QueueReply(Bytes{0x4E});
        }
    };
    std::string id;
    ASSERT_TRUE(ReadHardwareId(link, id));
    EXPECT_EQ(id, "m:9.0231");
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(fake->QueuedChunks(), 0u);
    EXPECT_EQ(fake->CountCalls("FT_W32_PurgeComm"), 1);
    EXPECT_TRUE(EraseHardware(link));
}

// --- Erase -----------------------------------------------------------------------------------

struct EraseCase {
    const char* name;
    Bytes replies;
    bool tagBefore;
    bool ok;
    bool tagAfter;
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class EraseTest : public BootloaderTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, ResultAndTagFlag) {
    const EraseCase& c = GetParam();
    TagWithBlockIndex = c.tagBefore;
    if (!c.replies.empty()) {
        fake->QueueReply(c.replies);
    }
    EXPECT_EQ(EraseHardware(link), c.ok);
    EXPECT_EQ(TagWithBlockIndex, c.tagAfter);
    EXPECT_EQ(WriteCalls(), std::vector<Bytes>{(Bytes{'X', 'E'})});
    EXPECT_EQ(TimeoutsSet(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3000, 500}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseTest,
    ::testing::Values(EraseCase{"BusyBusyAck", {0x16, 0x16, 0x06}, true, true, false},
                      EraseCase{"BusyEraseDone", {0x16, 0x4E}, true, true, true},
                      EraseCase{"EraseDoneNeverSetsTheFlagAgain", {0x4E}, false, true, false},
                      EraseCase{"ManyBusyBytes", Bytes(500, 0x16), true, false, true},
                      EraseCase{"Nak", {kNak}, true, false, true},
                      EraseCase{"Silence", {}, true, false, true},
                      EraseCase{"BusyThenNak", {0x16, kNak}, true, false, true},
                      EraseCase{"BusyThenSilence", {0x16}, true, false, true}),
    [](const ::testing::TestParamInfo<EraseCase>& param) { return param.param.name; });

TEST_F(EraseTest, ManyBusyBytesThenAckSucceeds) {
    Bytes replies(500, 0x16);
    replies.push_back(0x06);
    fake->QueueReply(replies);
    EXPECT_TRUE(EraseHardware(link));
    EXPECT_FALSE(TagWithBlockIndex);
}

// Keep-alives may come for ever; a stop request is heard after each one, and only there.
TEST_F(EraseTest, AStopRequestEndsTheEraseAfterAKeepAlive) {
    const struct {
        int stopAtPoll;  // 0: never
        bool ok;
        bool stopped;
        int reads;
    } rows[] = {
        {0, true, false, 6},
        {1, false, true, 1},
        {3, false, true, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stopAtPoll);
        link.Close();
        fake = &FakeD2xx::Reset();
        ASSERT_TRUE(ConnectHardware(FakeD2xx::Table(), link));
        Bytes replies(5, 0x16);
        replies.push_back(0x4E);
        for (const std::uint8_t byte : replies) {
            fake->QueueReply(Bytes{byte});
        }
        int polls = 0;
        bool stopped = !row.stopped;
        EXPECT_EQ(EraseHardware(
                      link, [&] { return ++polls == row.stopAtPoll; }, &stopped),
                  row.ok);
        EXPECT_EQ(stopped, row.stopped);
        EXPECT_EQ(fake->CountCalls("FT_W32_ReadFile"), row.reads);
        EXPECT_EQ(polls, row.stopAtPoll == 0 ? 5 : row.stopAtPoll);
        EXPECT_TRUE(TagWithBlockIndex);
    }
}

TEST_F(EraseTest, FailedWriteFails) {
    fake->QueueReply(Bytes{0x06});
    fake->FailCall("FT_W32_WriteFile");
    EXPECT_FALSE(EraseHardware(link));
    EXPECT_TRUE(TagWithBlockIndex);
    EXPECT_EQ(fake->CountCalls("FT_W32_ReadFile"), 0);
}

// --- Transmit --------------------------------------------------------------------------------

using TransmitTest = BootloaderTest;

TEST_F(TransmitTest, FrameLayout) {
    OpenFile({1, 2, 3});
    fake->QueueReply(Bytes{0x06});
    std::uint32_t runningSum = 100;
    TransmitInfo info;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 7, &info), kTransmitLast);
    const std::uint32_t sum = 6 + 0x1FE;
    EXPECT_EQ(WriteCalls(), std::vector<Bytes>{(Bytes{'X', 'W', 7, 1, 2, 3, 0x5A, 0xA5, 0x5A, 0xA5,
                                                      static_cast<std::uint8_t>(sum), 7})});
    EXPECT_EQ(runningSum, 100 + sum);
    EXPECT_EQ(info.payloadBytes, 7u);
    EXPECT_EQ(info.attempts, 1u);
}

struct TagCase {
    bool tagWithIndex;
    std::uint32_t blockIndex;
    std::uint8_t tag;
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << (c.tagWithIndex ? "index tag, block " : "sum tag, block ") << c.blockIndex;
}

class TransmitTagTest : public BootloaderTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TransmitTagTest, LastFrameByte) {
    // 16 x 0xFF + 70 + the trailer sums to 0x1234.
    Bytes body(16, 0xFF);
    body.push_back(70);
    OpenFile(body);
    ASSERT_EQ(Sum(payload), 0x1234u);
    TagWithBlockIndex = GetParam().tagWithIndex;
    fake->QueueReply(Bytes{0x06});
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, GetParam().blockIndex), kTransmitLast);
    const Bytes frame = WriteCalls().at(0);
    EXPECT_EQ(frame[frame.size() - 2], 0x34);
    EXPECT_EQ(frame.back(), GetParam().tag);
    EXPECT_EQ(runningSum, 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransmitTagTest,
                         ::testing::Values(TagCase{true, 0, 0x00}, TagCase{true, 1, 0x01},
                                           TagCase{true, 255, 0xFF}, TagCase{true, 256, 0x00},
                                           TagCase{true, 258, 0x02}, TagCase{false, 0, 0x12},
                                           TagCase{false, 256, 0x12}));

TEST_F(TransmitTest, ExactMultipleOfBlockSizeEndsWithAnEmptyCall) {
    Bytes body(2 * kBlockSize - kUpdateTrailer.size());
    std::iota(body.begin(), body.end(), std::uint8_t{0});
    OpenFile(body);
    fake->QueueReply(Bytes{0x06});
    fake->QueueReply(Bytes{0x06});
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0), kTransmitMore);
    EXPECT_EQ(Sum(payload, 0, kBlockSize), runningSum);
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 1), kTransmitMore);
    EXPECT_EQ(runningSum, Sum(payload));
    TransmitInfo info{99, 99};
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 2, &info), kTransmitLast);
    EXPECT_EQ(info.payloadBytes, 0u);
    EXPECT_EQ(info.attempts, 0u);
    const auto writes = WriteCalls();
    ASSERT_EQ(writes.size(), 2u);  // nothing sent for the empty read
    EXPECT_EQ(writes[0].size(), kBlockSize + 5);
    EXPECT_EQ(writes[0][2], kBlockSize);
    EXPECT_EQ(writes[1].back(), 1);  // the block index tag
}

// Each attempt's outcome: the reply to queue (nullopt: none arrives), or a failed write.
struct RetryCase {
    const char* name;
    std::vector<std::optional<std::uint8_t>> replies;
    bool failWrites;
    int result;
    std::uint32_t attempts;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class TransmitRetryTest : public BootloaderTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransmitRetryTest, SendsTheSameFrameUpToThreeTimes) {
    const RetryCase& c = GetParam();
    OpenFile({9, 8, 7});
    // The fake answers each write from this script, so a silent attempt stays silent.
    std::size_t next = 0;
    fake->onWrite = [&](FakeD2xx& device, const Bytes&) {
        if (next < c.replies.size() && c.replies[next].has_value()) {
            device.QueueReply(Bytes{*c.replies[next]});
        }
        ++next;
    };
    if (c.failWrites) {
        fake->FailCall("FT_W32_WriteFile");
    }
    std::uint32_t runningSum = 0x10;
    TransmitInfo info;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0, &info), c.result);
    EXPECT_EQ(info.attempts, c.attempts);
    const auto writes = WriteCalls();
    ASSERT_EQ(writes.size(), c.attempts);
    for (const auto& frame : writes) {
        EXPECT_EQ(frame, writes.front());
    }
    EXPECT_EQ(runningSum, c.result == kTransmitFailed ? 0x10u : 0x10u + Sum(payload));
}

const std::optional<std::uint8_t> kNoReply;

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitRetryTest,
    ::testing::Values(RetryCase{"AckedFirstTime", {0x06}, false, kTransmitLast, 1},
                      RetryCase{"AckedThirdTime", {kNak, kNoReply, 0x06}, false, kTransmitLast, 3},
                      RetryCase{"NeverAcked", {kNak, kNak, kNak}, false, kTransmitFailed, 3},
                      RetryCase{"NeverAnswered", {}, false, kTransmitFailed, 3},
                      RetryCase{"OtherByteIsNoAck", {0x4E, 0x16, 0x00}, false, kTransmitFailed, 3},
                      RetryCase{"WritesFail", {}, true, kTransmitFailed, 3}),
    [](const ::testing::TestParamInfo<RetryCase>& param) { return param.param.name; });

// Replies that come after their read gave up. Each write is answered by the chunks listed for
// it, in order; an empty chunk is a read that runs out of time, so whatever follows it comes
// late. The device answers every frame at most once.
struct LateCase {
    const char* name;
    std::vector<std::vector<Bytes>> answers;  // per frame written
    int result;
    std::uint32_t attempts;
    std::uint32_t lateReplies;
    std::uint32_t stillOwed;  // replies owed when the call returns
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class TransmitLateReplyTest : public BootloaderTest,
                              public ::testing::WithParamInterface<LateCase> {};

TEST_P(TransmitLateReplyTest, ALateReplyCountsOnlyForItsOwnFrame) {
    const LateCase& c = GetParam();
    OpenFile({1, 2, 3});
    std::size_t next = 0;
    fake->onWrite = [&](FakeD2xx& device, const Bytes&) {
        if (next < c.answers.size()) {
            for (const Bytes& chunk : c.answers[next]) {
                device.QueueReply(chunk);
            }
        }
        ++next;
    };
    std::uint32_t runningSum = 0;
    TransmitInfo info;
    OwedReplies owed;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0, &info, &owed), c.result);
    EXPECT_EQ(info.attempts, c.attempts);
    EXPECT_EQ(WriteCalls().size(), c.attempts);
    EXPECT_EQ(info.lateReplies, c.lateReplies);
    EXPECT_EQ(owed.Earlier() + owed.Current(), c.stillOwed);
    EXPECT_EQ(runningSum, c.result == kTransmitFailed ? 0u : Sum(payload));
    EXPECT_EQ(fake->QueuedChunks(), 0u);  // every byte the device sent was read
}

const Bytes kAck = {0x06};
const Bytes kNakByte = {kNak};
const Bytes kNothing = {};

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitLateReplyTest,
    ::testing::Values(
        // The ACK comes while the line is let fall quiet: the frame is not sent again.
        LateCase{
            "LateAckBeforeAnyResendAnswersTheBlock", {{kNothing, kAck}}, kTransmitLast, 1, 1, 0},
        LateCase{"LateNakMeansSendAgain", {{kNothing, kNakByte}, {kAck}}, kTransmitLast, 2, 1, 0},
        // Later than the quiet wait: the first frame's ACK arrives in the second frame's read
        // and is the block's answer; the second frame's own reply (the hardware refusing a
        // block it already has) is read too.
        LateCase{"VeryLateAckReadDuringTheResend",
                 {{kNothing, kNothing}, {kAck, kNakByte}},
                 kTransmitLast,
                 2,
                 1,
                 0},
        // Both frames were stored: the second ACK is not an answer but a duplicate.
        LateCase{"BothFramesAcknowledgedIsAFailure",
                 {{kNothing, kNothing}, {kAck, kAck}},
                 kTransmitFailed,
                 2,
                 1,
                 0},
        // Every read ran out; the last quiet wait still hears the first frame's ACK, then the
        // refusals of the two frames sent after it.
        LateCase{"LastQuietWaitStillCounts",
                 {{kNothing, kNothing}, {kNothing, kNothing}, {kNothing, kAck, kNakByte, kNakByte}},
                 kTransmitLast,
                 3,
                 3,
                 0},
        // Nothing ever comes: three frames, each followed by a quiet wait.
        LateCase{"NeverAnswered", {}, kTransmitFailed, 3, 0, 3}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return param.param.name; });

// A reply still owed by an earlier, acknowledged block is read before this block's own: an ACK
// there means the hardware stored that block twice.
TEST_F(TransmitTest, AnAckOwedByAnEarlierBlockIsADuplicateNotThisBlocksAnswer) {
    const struct {
        Bytes owedReply;
        int result;
    } rows[] = {{kNakByte, kTransmitLast}, {kAck, kTransmitFailed}};
    for (const auto& row : rows) {
        OpenFile({4, 5, 6});
        fake->onWrite = [&](FakeD2xx& device, const Bytes&) {
            device.QueueReply(row.owedReply);
            device.QueueReply(kAck);
        };
        OwedReplies owed;
        owed.FrameSent();  // block 0's second frame, never answered in time
        std::uint32_t runningSum = 0;
        TransmitInfo info;
        EXPECT_EQ(TransmitBlock(file, link, runningSum, 1, &info, &owed), row.result);
        EXPECT_EQ(info.storedTwice, row.result == kTransmitFailed);
        EXPECT_FALSE(owed.Any());
    }
}

TEST_F(TransmitTest, NeverSetsTimeoutsItself) {
    OpenFile({1});
    fake->QueueReply(Bytes{0x06});
    std::uint32_t runningSum = 0;
    TransmitBlock(file, link, runningSum, 0);
    EXPECT_EQ(fake->CountCalls("FT_W32_SetCommTimeouts"), 0);
}

TEST_F(TransmitTest, BlockSizeTheLengthByteCannotHoldSendsNothing) {
    OpenFile(Bytes(400, 1));
    BlockSize = 300;
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0), kTransmitFailed);
    EXPECT_TRUE(WriteCalls().empty());
    EXPECT_EQ(runningSum, 0u);
}

// --- Verify ----------------------------------------------------------------------------------

struct VerifyCase {
    const char* name;
    Bytes replies;
    bool ok;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifyTest : public BootloaderTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, SendsLowSixteenBitsLowByteFirst) {
    if (!GetParam().replies.empty()) {
        fake->QueueReply(GetParam().replies);
    }
    EXPECT_EQ(VerifyHardware(link, 0x0123ABCDu), GetParam().ok);
    EXPECT_EQ(WriteCalls(), std::vector<Bytes>{(Bytes{'X', 'V', 0xCD, 0xAB})});
    EXPECT_EQ(TimeoutsSet(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{120000, 500}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest,
                         ::testing::Values(VerifyCase{"Ack", {0x06}, true},
                                           VerifyCase{"Nak", {kNak}, false},
                                           VerifyCase{"Silence", {}, false},
                                           VerifyCase{"EraseDoneIsNoAck", {0x4E}, false}),
                         [](const ::testing::TestParamInfo<VerifyCase>& param) {
                             return param.param.name;
                         });

// Replies still owed when the verify begins are read first: neither a late ACK nor a late NAK
// is taken for the verify's answer.
TEST_F(VerifyTest, RepliesStillOwedAreReadBeforeTheVerify) {
    const struct {
        Bytes owedReply;
        Bytes verifyAnswer;
        bool ok;
        int verifies;  // "XV" written
    } rows[] = {
        {kNakByte, kAck, true, 1},   // the hardware refused a re-sent block: harmless
        {kAck, kNakByte, false, 0},  // a block stored twice; the verify is not even sent
        {kNothing, kAck, true, 1},   // the owed reply never comes: the wait ends
        {kNothing, kNakByte, false, 1},
    };
    for (const auto& row : rows) {
        link.Close();
        fake = &FakeD2xx::Reset();
        ASSERT_TRUE(ConnectHardware(FakeD2xx::Table(), link));
        fake->QueueReply(row.owedReply);
        fake->onWrite = [&](FakeD2xx& device, const Bytes&) {
            device.QueueReply(row.verifyAnswer);
        };
        OwedReplies owed;
        owed.FrameSent();
        EXPECT_EQ(VerifyHardware(link, 0x1234, &owed), row.ok);
        EXPECT_EQ(static_cast<int>(WriteCalls().size()), row.verifies);
        EXPECT_EQ(fake->QueuedChunks(), 0u);
    }
}

TEST_F(VerifyTest, TimeoutFailureSendsNothing) {
    fake->FailCall("FT_W32_SetCommTimeouts");
    EXPECT_FALSE(VerifyHardware(link, 1));
    EXPECT_TRUE(WriteCalls().empty());
}

}  // namespace
}  // namespace tolvex
