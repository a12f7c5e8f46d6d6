#include "bootloader/bootloader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bootloader/tests/scripted_link.h"
#include "tests/support/bootloader_state.h"
#include "tests/support/temp_folder.h"

namespace tolvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedLink;
using Kind = ScriptedLink::Kind;
using TimeoutPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint8_t kNak = 0x15;

// A fresh scripted device on an open link; BlockSize and TagWithBlockIndex are process-wide,
// so every test starts from their start-up values and leaves them so.
class BootloaderTest : public ::testing::Test {
  protected:
    testing::FreshBootloaderState fresh;

    // What the update does before the first block.
    void SetBlockTimeouts() { ASSERT_TRUE(SetLinkTimeouts(link, kBlockReadMs, kBlockWriteMs)); }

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
    ScriptedLink link;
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
    std::vector<Bytes> replies;  // the answer to each request, sent at once
    std::optional<Kind> failCall;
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
    std::size_t next = 0;
    link.onWrite = [&](ScriptedLink& device, const Bytes&) {
        if (next < c.replies.size()) {
            device.Reply(c.replies[next]);
        }
        ++next;
    };
    if (c.failCall) {
        link.FailCall(*c.failCall, c.failNth);
    }
    std::string id = "stale";
    EXPECT_EQ(ReadHardwareId(link, id), c.ok);
    if (c.ok) {
        EXPECT_EQ(id, c.id);
    }
    const auto writes = link.Writes();
    EXPECT_EQ(static_cast<int>(writes.size()), c.requests);
    for (const auto& w : writes) {
        EXPECT_EQ(w, (Bytes{'X', 'X'}));
    }
    if (c.failCall != Kind::Timeouts) {
        // Every answer is read under identify's timeouts; a short one is let pass, which
        // waits the link's hand-over time once and sets identify's timeouts back.
        const TimeoutPairs set = link.TimeoutsSet();
        ASSERT_FALSE(set.empty());
        EXPECT_EQ(set.front(), std::make_pair(250u, 250u));
        EXPECT_EQ(set.back(), std::make_pair(250u, 250u));
        for (const auto& t : set) {
            EXPECT_TRUE(t.first == 250u || t.first == link.HandOverMs()) << t.first;
            EXPECT_EQ(t.second, 250u);
        }
    }
}

const Bytes kStandardId = {'m', ':', '9', '.', '0', '2', '3', '1'};
const Bytes kSevenBytes = {'m', ':', '9', '.', '0', '2', '3'};

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"EightBytes", {kStandardId}, std::nullopt, 0, true, "m:9.0231", 1},
        IdentifyCase{"ThreeShortAnswersGiveEmptyId",
                     {kSevenBytes, kSevenBytes, kSevenBytes},
                     std::nullopt,
                     0,
                     true,
                     "",
                     3},
        IdentifyCase{"NoAnswerAtAllGivesEmptyId", {}, std::nullopt, 0, true, "", 3},
        IdentifyCase{"ThirdAttemptAnswers",
                     {kSevenBytes, kSevenBytes, kStandardId},
                     std::nullopt,
                     0,
                     true,
                     "m:9.0231",
                     3},
        IdentifyCase{"NulEndsTheId",
                     {{'M', ':', '9', 0, 'a', 'b', 'c', 'd'}},
                     std::nullopt,
                     0,
                     true,
                     "M:9",
                     1},
        IdentifyCase{"FirstWriteFails", {kStandardId}, Kind::Write, 1, false, "", 1},
        IdentifyCase{"SecondWriteFails", {kSevenBytes, kStandardId}, Kind::Write, 2, false, "", 2},
        IdentifyCase{"ReadFails", {kStandardId}, Kind::Read, 1, false, "", 1},
        IdentifyCase{"TimeoutsFail", {kStandardId}, Kind::Timeouts, 1, false, "", 0}),
    [](const ::testing::TestParamInfo<IdentifyCase>& param) { return param.param.name; });

// An answer that comes after its read gave up must not be read as the next request's answer,
// nor be left for the erase to read as its reply: not even when it waits in the chip for its
// latency timer while the line is let fall quiet.
TEST_F(BootloaderTest, AnIdentifyAnswerThatComesLateIsLetPass) {
    const struct {
        const char* name;
        std::int64_t lateByMs;  // after the request
    } rows[] = {
        {"within the quiet wait", 300},
        {"at the very end of the quiet wait", 500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink device;
        device.holdUs = 16000;
        device.knownLatencyMs = 16;
        int requests = 0;
        device.onWrite = [&](ScriptedLink& d, const Bytes& bytes) {
            if (bytes == Bytes{'X', 'X'} && ++requests == 1) {
                d.Reply(Bytes{'M', ':', '9', '.', 'l', 'a', 't', 'e'}, row.lateByMs - 16);
            } else if (bytes == Bytes{'X', 'X'}) {
                d.Reply(kStandardId);
            } else if (bytes == Bytes{'X', 'E'}) {
                d.Reply(Bytes{0x4E});
            }
        };
        std::string id;
        ASSERT_TRUE(ReadHardwareId(device, id));
        EXPECT_EQ(id, "m:9.0231");
        EXPECT_EQ(requests, 2);
        EXPECT_EQ(device.Count(Kind::Purge), 1);
        EXPECT_EQ(device.PurgedUnread() + device.PurgedReadable(), 0u);
        EXPECT_EQ(EraseHardware(device), EraseResult::Done);
        EXPECT_EQ(device.Pending(), 0u);
    }
}

// --- Erase -----------------------------------------------------------------------------------

struct EraseCase {
    const char* name;
    Bytes replies;
    bool tagBefore;
    EraseResult result;
    bool tagAfter;
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class EraseTest : public BootloaderTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, ResultAndTagFlag) {
    const EraseCase& c = GetParam();
    TagWithBlockIndex = c.tagBefore;
    link.Reply(c.replies);
    EXPECT_EQ(EraseHardware(link), c.result);
    EXPECT_EQ(TagWithBlockIndex, c.tagAfter);
    EXPECT_EQ(link.Writes(), std::vector<Bytes>{(Bytes{'X', 'E'})});
    EXPECT_EQ(link.TimeoutsSet(), (TimeoutPairs{{3000, 500}}));
}

constexpr auto kDone = EraseResult::Done;
constexpr auto kFailed = EraseResult::Failed;

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseTest,
    ::testing::Values(EraseCase{"BusyBusyAck", {0x16, 0x16, 0x06}, true, kDone, false},
                      EraseCase{"BusyEraseDone", {0x16, 0x4E}, true, kDone, true},
                      EraseCase{"EraseDoneNeverSetsTheFlagAgain", {0x4E}, false, kDone, false},
                      EraseCase{"ManyBusyBytes", Bytes(500, 0x16), true, kFailed, true},
                      EraseCase{"Nak", {kNak}, true, kFailed, true},
                      EraseCase{"Silence", {}, true, kFailed, true},
                      EraseCase{"BusyThenNak", {0x16, kNak}, true, kFailed, true},
                      EraseCase{"BusyThenSilence", {0x16}, true, kFailed, true}),
    [](const ::testing::TestParamInfo<EraseCase>& param) { return param.param.name; });

TEST_F(EraseTest, ManyBusyBytesThenAckSucceeds) {
    Bytes replies(500, 0x16);
    replies.push_back(0x06);
    link.Reply(replies);
    EXPECT_EQ(EraseHardware(link), EraseResult::Done);
    EXPECT_FALSE(TagWithBlockIndex);
}

// Keep-alives may come for ever; a stop request is heard after each one, and only there.
TEST_F(EraseTest, AStopRequestEndsTheEraseAfterAKeepAlive) {
    const struct {
        int stopAtPoll;  // 0: never
        EraseResult result;
        int reads;
    } rows[] = {
        {0, EraseResult::Done, 6},
        {1, EraseResult::Stopped, 1},
        {3, EraseResult::Stopped, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stopAtPoll);
        ScriptedLink device;
        Bytes replies(5, 0x16);
        replies.push_back(0x4E);
        device.Reply(replies);
        int polls = 0;
        EXPECT_EQ(EraseHardware(device, [&] { return ++polls == row.stopAtPoll; }), row.result);
        EXPECT_EQ(device.Count(Kind::Read), row.reads);
        EXPECT_EQ(polls, row.stopAtPoll == 0 ? 5 : row.stopAtPoll);
        EXPECT_TRUE(TagWithBlockIndex);
    }
}

TEST_F(EraseTest, FailedWriteFails) {
    link.Reply(Bytes{0x06});
    link.FailCall(Kind::Write);
    EXPECT_EQ(EraseHardware(link), EraseResult::Failed);
    EXPECT_TRUE(TagWithBlockIndex);
    EXPECT_EQ(link.Count(Kind::Read), 0);
}

// --- Transmit --------------------------------------------------------------------------------

class TransmitTest : public BootloaderTest {
  protected:
    void SetUp() override {
        BootloaderTest::SetUp();
        SetBlockTimeouts();
    }
};

TEST_F(TransmitTest, FrameLayout) {
    OpenFile({1, 2, 3});
    link.Reply(Bytes{0x06});
    std::uint32_t runningSum = 100;
    TransmitInfo info;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 7, &info), kTransmitLast);
    const std::uint32_t sum = 6 + 0x1FE;
    EXPECT_EQ(link.Writes(), std::vector<Bytes>{(Bytes{'X', 'W', 7, 1, 2, 3, 0x5A, 0xA5, 0x5A, 0xA5,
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

class TransmitTagTest : public TransmitTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TransmitTagTest, LastFrameByte) {
    // 16 x 0xFF + 70 + the trailer sums to 0x1234.
    Bytes body(16, 0xFF);
    body.push_back(70);
    OpenFile(body);
    ASSERT_EQ(Sum(payload), 0x1234u);
    TagWithBlockIndex = GetParam().tagWithIndex;
    link.Reply(Bytes{0x06});
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, GetParam().blockIndex), kTransmitLast);
    const Bytes frame = link.Writes().at(0);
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
    link.onWrite = [](ScriptedLink& device, const Bytes&) { device.Reply(Bytes{0x06}); };
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0), kTransmitMore);
    EXPECT_EQ(Sum(payload, 0, kBlockSize), runningSum);
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 1), kTransmitMore);
    EXPECT_EQ(runningSum, Sum(payload));
    TransmitInfo info{99, 99};
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 2, &info), kTransmitLast);
    EXPECT_EQ(info.payloadBytes, 0u);
    EXPECT_EQ(info.attempts, 0u);
    const auto writes = link.Writes();
    ASSERT_EQ(writes.size(), 2u);  // nothing sent for the empty read
    EXPECT_EQ(writes[0].size(), kBlockSize + 5);
    EXPECT_EQ(writes[0][2], kBlockSize);
    EXPECT_EQ(writes[1].back(), 1);  // the block index tag
}

// Each attempt's outcome: the reply sent at once (nullopt: none ever comes), or a failed write.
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

class TransmitRetryTest : public TransmitTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransmitRetryTest, SendsTheSameFrameUpToThreeTimes) {
    const RetryCase& c = GetParam();
    OpenFile({9, 8, 7});
    std::size_t next = 0;
    link.onWrite = [&](ScriptedLink& device, const Bytes&) {
        if (next < c.replies.size() && c.replies[next].has_value()) {
            device.Reply(Bytes{*c.replies[next]});
        }
        ++next;
    };
    if (c.failWrites) {
        link.FailCall(Kind::Write, 0);
    }
    std::uint32_t runningSum = 0x10;
    TransmitInfo info;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0, &info), c.result);
    EXPECT_EQ(info.attempts, c.attempts);
    const auto writes = link.Writes();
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

// Replies that come after their read gave up. The link knows its timer (16 ms), so the line
// is quiet 2000 ms (the frame's read) + 2000 ms (one more read) + 18 ms (the hand-over) after
// a frame whose reply never came, and the frame is sent again then.
constexpr std::int64_t kQuietAfterMs = 2 * kBlockReadMs + 16 + 2;

struct LateReply {
    std::uint8_t value;
    std::int64_t afterMs;  // after the frame it answers
};

struct LateCase {
    const char* name;
    std::vector<std::vector<LateReply>> answers;  // per frame written
    int result;
    std::uint32_t attempts;
    std::uint32_t lateReplies;
    std::uint32_t stillOwed;  // replies owed when the call returns
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class TransmitLateReplyTest : public TransmitTest,
                              public ::testing::WithParamInterface<LateCase> {};

TEST_P(TransmitLateReplyTest, ALateReplyCountsOnlyForItsOwnFrame) {
    const LateCase& c = GetParam();
    OpenFile({1, 2, 3});
    link.holdUs = 16000;
    link.knownLatencyMs = 16;
    std::size_t next = 0;
    link.onWrite = [&](ScriptedLink& device, const Bytes&) {
        if (next < c.answers.size()) {
            for (const LateReply& reply : c.answers[next]) {
                device.Reply(Bytes{reply.value}, reply.afterMs - 16);
            }
        }
        ++next;
    };
    std::uint32_t runningSum = 0;
    TransmitInfo info;
    OwedReplies owed;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0, &info, &owed), c.result);
    EXPECT_EQ(info.attempts, c.attempts);
    EXPECT_EQ(link.Writes().size(), c.attempts);
    EXPECT_EQ(info.lateReplies, c.lateReplies);
    EXPECT_EQ(owed.Earlier() + owed.Current(), c.stillOwed);
    EXPECT_EQ(runningSum, c.result == kTransmitFailed ? 0u : Sum(payload));
    EXPECT_EQ(link.Pending(), 0u);  // every byte the device sent was read
    EXPECT_EQ(link.PurgedUnread() + link.PurgedReadable(), 0u);
}

const Bytes kAck = {0x06};
const Bytes kNakByte = {kNak};

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitLateReplyTest,
    ::testing::Values(
        // The ACK comes while the line is let fall quiet: the frame is not sent again.
        LateCase{"LateAckBeforeAnyResendAnswersTheBlock", {{{0x06, 2500}}}, kTransmitLast, 1, 1, 0},
        // Even when it reaches the chip in the last moment of the quiet read and waits there
        // for the latency timer: the hand-over wait reads it.
        LateCase{"LateAckHeldInTheChipAnswersTheBlock",
                 {{{0x06, 2 * kBlockReadMs + 15}}},
                 kTransmitLast,
                 1,
                 1,
                 0},
        LateCase{"LateNakMeansSendAgain", {{{kNak, 2500}}, {{0x06, 0}}}, kTransmitLast, 2, 1, 0},
        // Later than the quiet wait: the first frame's ACK arrives in the second frame's read
        // and is the block's answer; the second frame's own reply (the hardware refusing a
        // block it already has) is read too.
        LateCase{"VeryLateAckReadDuringTheResend",
                 {{{0x06, kQuietAfterMs + 500}}, {{kNak, 0}}},
                 kTransmitLast,
                 2,
                 1,
                 0},
        // Both frames were stored: the second ACK is not an answer but a duplicate.
        LateCase{"BothFramesAcknowledgedIsAFailure",
                 {{{0x06, kQuietAfterMs + 500}}, {{0x06, 0}}},
                 kTransmitFailed,
                 2,
                 1,
                 0},
        // Every read ran out; the last quiet wait still hears the first frame's ACK, then the
        // refusals of the two frames sent after it.
        LateCase{"LastQuietWaitStillCounts",
                 {{{0x06, 2 * kQuietAfterMs + kBlockReadMs + 500}}, {{kNak, 0}}, {{kNak, 0}}},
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
        link.onWrite = [&](ScriptedLink& device, const Bytes&) {
            device.Reply(row.owedReply);
            device.Reply(kAck);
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

// A block whose reply comes in time costs its write and one read: no timeouts, no purge.
TEST_F(TransmitTest, AnAnswerInTimeCostsNothingMore) {
    OpenFile({1});
    link.Reply(Bytes{0x06}, 1999);
    std::uint32_t runningSum = 0;
    OwedReplies owed;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0, nullptr, &owed), kTransmitLast);
    EXPECT_EQ(link.Count(Kind::Timeouts), 1);  // the fixture's
    EXPECT_EQ(link.Count(Kind::Read), 1);
    EXPECT_EQ(link.Count(Kind::Purge), 0);
    EXPECT_EQ(AwaitOwedReplies(link, owed), OwedOutcome::Accounted);
    EXPECT_EQ(link.Calls().size(), 3u);
}

TEST_F(TransmitTest, BlockSizeTheLengthByteCannotHoldSendsNothing) {
    OpenFile(Bytes(400, 1));
    BlockSize = 300;
    std::uint32_t runningSum = 0;
    EXPECT_EQ(TransmitBlock(file, link, runningSum, 0), kTransmitFailed);
    EXPECT_TRUE(link.Writes().empty());
    EXPECT_EQ(runningSum, 0u);
}

// --- Replies thrown away unseen ----------------------------------------------------------------

// A device that stores every frame it hears (it does not check the tag) and acknowledges each
// `programMs` after it, behind an FTDI chip that holds each reply for its latency timer. Its
// acknowledgement is swept across the moment the line is found quiet and the queues are
// cleared. Whatever the timer and the moment: a reply that had reached the chip before that
// moment is read, never thrown away; one that reaches it later may be thrown away, but then
// the replies cannot all be accounted for, and nothing may call the transfer a success.
struct HandOverCase {
    const char* name;
    std::uint8_t latencyMs;       // the chip's timer
    std::uint8_t knownLatencyMs;  // what the link knows of it; 0: nothing
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
    *os << c.name;
}

class HandOverTest : public TransmitTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, NoReplyIsThrownAwayUnseenOrForgotten) {
    const HandOverCase& c = GetParam();
    const std::int64_t hold = c.latencyMs;
    const std::int64_t quietAt = 2 * kBlockReadMs;  // the second read ends without a byte
    const std::int64_t handOver = HandOverMsFor(c.knownLatencyMs);
    // Slow once: only the first frame's acknowledgement is late, the frames sent again are
    // answered at once (the case where a reply thrown away would go unnoticed by the count of
    // acknowledgements). Slow always: every one is late by the same time.
    for (const bool slowOnce : {true, false}) {
        for (std::int64_t arrival = quietAt - hold - 3; arrival <= quietAt + handOver + 3;
             ++arrival) {
            SCOPED_TRACE(std::string(slowOnce ? "the first" : "every") +
                         " acknowledgement reaches the chip " + std::to_string(arrival) +
                         " ms after its frame");
            ScriptedLink device;
            device.holdUs = hold * 1000;
            device.knownLatencyMs = c.knownLatencyMs;
            ASSERT_TRUE(SetLinkTimeouts(device, kBlockReadMs, kBlockWriteMs));
            int frames = 0;
            device.onWrite = [&](ScriptedLink& d, const Bytes&) {
                d.Reply(kAck, ++frames == 1 || !slowOnce ? arrival : 0);
            };
            OpenFile({0x80, 0x80});
            std::uint32_t runningSum = 0;
            OwedReplies owed;
            const int result = TransmitBlock(file, device, runningSum, 0, nullptr, &owed);
            const OwedOutcome outcome = AwaitOwedReplies(device, owed);

            if (arrival <= quietAt) {
                EXPECT_EQ(device.PurgedUnread(), 0u);
                EXPECT_EQ(device.Writes().size(), 1u);
            }
            // The device stored every frame it heard: a success may only follow one frame.
            const bool success = result != kTransmitFailed && outcome == OwedOutcome::Accounted;
            if (success) {
                EXPECT_EQ(device.Writes().size(), 1u);
                EXPECT_EQ(device.PurgedUnread() + device.PurgedReadable(), 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timers, HandOverTest,
    ::testing::Values(HandOverCase{"Timer1", 1, 1}, HandOverCase{"Timer2", 2, 2},
                      HandOverCase{"Timer3", 3, 3}, HandOverCase{"Timer7", 7, 7},
                      HandOverCase{"Timer16", 16, 16}, HandOverCase{"Timer24", 24, 24},
                      HandOverCase{"Timer255", 255, 255}, HandOverCase{"Timer24Unknown", 24, 0},
                      HandOverCase{"Timer255Unknown", 255, 0}),
    [](const ::testing::TestParamInfo<HandOverCase>& param) { return param.param.name; });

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
    link.onWrite = [](ScriptedLink& device, const Bytes&) {
        device.Reply(GetParam().replies, 119999);
    };
    EXPECT_EQ(VerifyHardware(link, 0x0123ABCDu), GetParam().ok);
    EXPECT_EQ(link.Writes(), std::vector<Bytes>{(Bytes{'X', 'V', 0xCD, 0xAB})});
    EXPECT_EQ(link.TimeoutsSet(), (TimeoutPairs{{120000, 500}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest,
                         ::testing::Values(VerifyCase{"Ack", {0x06}, true},
                                           VerifyCase{"Nak", {kNak}, false},
                                           VerifyCase{"Silence", {}, false},
                                           VerifyCase{"EraseDoneIsNoAck", {0x4E}, false}),
                         [](const ::testing::TestParamInfo<VerifyCase>& param) {
                             return param.param.name;
                         });

// Replies still owed when the last block is through are read before the verify: neither a
// late ACK nor a late NAK is taken for the verify's answer, and a reply that never comes
// leaves the transfer unaccounted for.
TEST_F(VerifyTest, RepliesStillOwedAreAccountedForBeforeTheVerify) {
    const struct {
        const char* name;
        std::optional<std::uint8_t> owedReply;
        std::int64_t afterMs;
        OwedOutcome outcome;
    } rows[] = {
        {"a refusal of a re-sent block: harmless", kNak, 100, OwedOutcome::Accounted},
        {"a refusal just within the wait", kNak, 119999, OwedOutcome::Accounted},
        {"a block stored twice", 0x06, 100, OwedOutcome::StoredTwice},
        {"a reply that never comes", std::nullopt, 0, OwedOutcome::Unaccounted},
        {"a reply after the wait", kNak, 120000 + 300, OwedOutcome::Unaccounted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink device;
        if (row.owedReply) {
            device.Reply(Bytes{*row.owedReply}, row.afterMs);
        }
        OwedReplies owed;
        owed.FrameSent();
        EXPECT_EQ(AwaitOwedReplies(device, owed), row.outcome);
        EXPECT_TRUE(device.Writes().empty());
        EXPECT_EQ(device.PurgedUnread() + device.PurgedReadable(), 0u);
    }
}

// With nothing owed, the wait makes no call at all.
TEST_F(VerifyTest, NothingOwedWaitsForNothing) {
    OwedReplies owed;
    EXPECT_EQ(AwaitOwedReplies(link, owed), OwedOutcome::Accounted);
    EXPECT_TRUE(link.Calls().empty());
}

TEST_F(VerifyTest, TimeoutFailureSendsNothing) {
    link.FailCall(Kind::Timeouts);
    EXPECT_FALSE(VerifyHardware(link, 1));
    EXPECT_TRUE(link.Writes().empty());
}

}  // namespace
}  // namespace tolvex
