#include "bootloader/bootloader.h"

#include <array>
#include <cstddef>

namespace tolvex {

std::uint32_t BlockSize = kBlockSize;
bool TagWithBlockIndex = true;

namespace {

constexpr std::uint8_t kCommandPrefix = 0x58;    // 'X'
constexpr std::uint8_t kCommandIdentify = 0x58;  // 'X'
constexpr std::uint8_t kCommandErase = 0x45;     // 'E'
constexpr std::uint8_t kCommandWrite = 0x57;     // 'W'
constexpr std::uint8_t kCommandVerify = 0x56;    // 'V'

// The read and write timeouts a command's exchange runs under.
struct CommandTimeouts {
    std::uint32_t readMs;
    std::uint32_t writeMs;
};
constexpr CommandTimeouts kIdentifyTimeouts{250, 250};
constexpr CommandTimeouts kEraseTimeouts{3000, 500};
constexpr CommandTimeouts kBlockTimeouts{kBlockReadMs, kBlockWriteMs};
constexpr CommandTimeouts kVerifyTimeouts{120000, 500};

constexpr int kIdentifyAttempts = 3;
constexpr std::uint32_t kBlockAttempts = 3;
constexpr std::uint32_t kHardwareIdLength = 8;

// The frame's length field is one byte, so no block may be longer than this.
constexpr std::uint32_t kMaxFramePayload = 255;
constexpr std::uint32_t kFrameOverhead = 5;  // 'X', 'W', n, sum low, tag

// Bytes a settling line may bring before it counts as noisy rather than late: the driver's
// whole receive queue.
constexpr std::uint32_t kMaxSettleBytes = kLinkReceiveQueue;

// One reply byte, or nothing when the read failed or timed out.
bool ReadReply(ByteLink& link, std::uint8_t& reply) {
    const LinkReadResult result = LinkRead(link, &reply, 1);
    return result.ok && result.count == 1;
}

bool SetCommandTimeouts(ByteLink& link, const CommandTimeouts& timeouts) {
    return SetLinkTimeouts(link, timeouts.readMs, timeouts.writeMs);
}

// One read that waits no longer than the link may hold a byte that has already reached it,
// then puts the command's timeouts back. A read that fails, or timeouts that cannot be set,
// end it with ok false (the bytes read, if any, are still counted).
LinkReadResult ReadWhatIsHeld(ByteLink& link, const CommandTimeouts& timeouts, std::uint8_t* buffer,
                              std::uint32_t n) {
    if (!SetLinkTimeouts(link, link.HandOverMs(), timeouts.writeMs)) {
        return {};
    }
    LinkReadResult read = LinkRead(link, buffer, n);
    if (!SetCommandTimeouts(link, timeouts)) {
        read.ok = false;
    }
    return read;
}

// Reads what is still on its way after a read ran out of time, `chunk` bytes at a time, while
// `wanted()` says something may still come, giving each read's bytes to `take`. The line is
// quiet once a read with the command's timeout and then one for the link's hand-over time have
// both brought nothing: a byte that reached the FTDI chip late in the first may still be held
// there for its latency timer, and a purge would throw it away unseen. A line that brings more
// than the driver's receive queue holds is noise, not late replies, and is not listened to
// for ever. Returns false when a read failed.
template <typename Wanted, typename Take>
bool ReadUntilQuiet(ByteLink& link, const CommandTimeouts& timeouts, std::uint32_t chunk,
                    Wanted wanted, Take take) {
    std::array<std::uint8_t, kHardwareIdLength> buffer{};
    for (std::uint32_t seen = 0; wanted() && seen < kMaxSettleBytes;) {
        LinkReadResult read = LinkRead(link, buffer.data(), chunk);
        if (read.ok && read.count == 0) {
            read = ReadWhatIsHeld(link, timeouts, buffer.data(), chunk);
        }
        take(buffer.data(), read.count);
        seen += read.count;
        if (!read.ok) {
            return false;
        }
        if (read.count == 0) {
            return true;
        }
    }
    return true;
}

// After an identify answer came short, the rest of it (or all of it) may still be on its
// way; it must not be read as the next answer, or as the erase's reply. Lets it pass, then
// clears the queues.
void LetIdentifyAnswerPass(ByteLink& link) {
    ReadUntilQuiet(
        link, kIdentifyTimeouts, kHardwareIdLength, [] { return true; },
        [](const std::uint8_t*, std::uint32_t) {});
    PurgeLink(link);
}

// One transmit block's view of the reply bytes: gives each byte to the frame it belongs to and
// remembers what that says about the block.
class BlockReplies {
  public:
    BlockReplies(OwedReplies& owed, TransmitInfo& info) : owed_(owed), info_(info) {}

    bool Acknowledged() const { return acknowledged_; }
    bool StoredTwice() const { return info_.storedTwice; }
    bool Done() const { return acknowledged_ || info_.storedTwice; }

    // A reply byte for the oldest frame owed; `late` when it is not the answer to the frame
    // whose read is under way.
    void Take(std::uint8_t reply, bool late) {
        if (late) {
            ++info_.lateReplies;
        }
        const OwedReplies::Owner owner = owed_.ReplyArrived();
        // An ACK that no frame owes proves nothing and is never taken as an answer.
        if (reply != kReplyAck || owner == OwedReplies::Owner::None) {
            return;
        }
        if (owner == OwedReplies::Owner::CurrentBlock && !acknowledged_) {
            acknowledged_ = true;
        } else {
            // A second ACK for this block, or one for a block acknowledged before: the
            // hardware stored a block twice.
            info_.storedTwice = true;
        }
    }

    // Lets the line fall quiet after a reply read ran out of time, before anything else goes
    // out, every byte going to the frame it belongs to; then clears the queues. Once nothing
    // is owed, no byte still to come can be a reply, and the wait ends.
    void Settle(ByteLink& link) {
        ReadUntilQuiet(
            link, kBlockTimeouts, 1, [this] { return owed_.Any(); },
            [this](const std::uint8_t* bytes, std::uint32_t n) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    Take(bytes[i], true);
                }
            });
        PurgeLink(link);
    }

    // Reads the reply to the frame just sent. Replies owed by earlier frames come first; a
    // read that brings nothing leaves this frame's reply owed.
    void ReadAnswer(ByteLink& link) {
        std::uint32_t ahead = owed_.Earlier() + owed_.Current() - 1;
        std::uint8_t reply = 0;
        while (ReadReply(link, reply)) {
            const bool own = ahead == 0;
            Take(reply, !own);
            if (own) {
                return;
            }
            --ahead;
        }
    }

  private:
    OwedReplies& owed_;
    TransmitInfo& info_;
    bool acknowledged_ = false;
};

}  // namespace

OwedReplies::Owner OwedReplies::ReplyArrived() {
    if (earlier_ > 0) {
        --earlier_;
        return Owner::EarlierBlock;
    }
    if (current_ > 0) {
        --current_;
        return Owner::CurrentBlock;
    }
    return Owner::None;
}

bool ReadHardwareId(ByteLink& link, std::string& hardwareId) {
    hardwareId.clear();
    if (!SetCommandTimeouts(link, kIdentifyTimeouts)) {
        return false;
    }
    const std::array<std::uint8_t, 2> request = {kCommandPrefix, kCommandIdentify};
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        if (!LinkWrite(link, request.data(), static_cast<std::uint32_t>(request.size()))) {
            return false;
        }
        std::array<std::uint8_t, kHardwareIdLength> answer{};
        const LinkReadResult read = LinkRead(link, answer.data(), kHardwareIdLength);
        if (!read.ok) {
            return false;
        }
        if (read.count == kHardwareIdLength) {
            // The identifier is kept as a terminated string, so a NUL inside it ends it.
            std::size_t length = 0;
            while (length < answer.size() && answer[length] != 0) {
                ++length;
            }
            hardwareId.assign(reinterpret_cast<const char*>(answer.data()), length);
            return true;
        }
        // A short answer is no answer; ask again once whatever is left of it has passed.
        // After the last attempt nothing more is sent: the update ends there.
        if (attempt + 1 < kIdentifyAttempts) {
            LetIdentifyAnswerPass(link);
        }
    }
    return true;
}

EraseResult EraseHardware(ByteLink& link, const std::function<bool()>& stopRequested) {
    if (!SetCommandTimeouts(link, kEraseTimeouts)) {
        return EraseResult::Failed;
    }
    const std::array<std::uint8_t, 2> request = {kCommandPrefix, kCommandErase};
    if (!LinkWrite(link, request.data(), static_cast<std::uint32_t>(request.size()))) {
        return EraseResult::Failed;
    }
    // The bootloader sends "still working" bytes for as long as the erase takes; each read
    // waits up to the read timeout on its own.
    for (;;) {
        std::uint8_t reply = 0;
        if (!ReadReply(link, reply)) {
            return EraseResult::Failed;
        }
        if (reply == kReplyBusy) {
            // Between two keep-alives is the one place an erase can be given up.
            if (stopRequested && stopRequested()) {
                return EraseResult::Stopped;
            }
            continue;
        }
        if (reply == kReplyAck) {
            // Bootloaders that end the erase with ACK check the sum's high byte in the frame
            // tag; the older ones ('N') check the block index. Once an ACK-ended erase has
            // been seen, the process keeps using the sum tag.
            TagWithBlockIndex = false;
            return EraseResult::Done;
        }
        return reply == kReplyEraseDone ? EraseResult::Done : EraseResult::Failed;
    }
}

int TransmitBlock(UpdateFile& file, ByteLink& link, std::uint32_t& runningSum,
                  std::uint32_t blockIndex, TransmitInfo* infoOut, OwedReplies* owedIn) {
    TransmitInfo local;
    TransmitInfo& info = infoOut != nullptr ? *infoOut : local;
    info = TransmitInfo{};
    const std::uint32_t blockSize = BlockSize;
    if (blockSize == 0 || blockSize > kMaxFramePayload) {
        // The length field could not describe such a block; never build a frame for it.
        return kTransmitFailed;
    }

    std::array<std::uint8_t, kMaxFramePayload + kFrameOverhead> frame{};
    std::uint8_t* const payload = frame.data() + 3;
    std::uint32_t n = 0;
    if (!file.NextBlock(payload, blockSize, n)) {
        return kTransmitFailed;
    }
    if (n > blockSize) {
        return kTransmitFailed;
    }
    info.payloadBytes = n;
    if (n == 0) {
        return kTransmitLast;
    }

    const std::uint32_t sum = PayloadSum(payload, n);
    frame[0] = kCommandPrefix;
    frame[1] = kCommandWrite;
    frame[2] = static_cast<std::uint8_t>(n);
    frame[3 + n] = static_cast<std::uint8_t>(sum & 0xFFu);
    frame[4 + n] = TagWithBlockIndex ? static_cast<std::uint8_t>(blockIndex & 0xFFu)
                                     : static_cast<std::uint8_t>((sum >> 8) & 0xFFu);
    const std::uint32_t frameLength = n + kFrameOverhead;

    OwedReplies ownOwed;
    OwedReplies& owed = owedIn != nullptr ? *owedIn : ownOwed;
    owed.StartBlock();
    BlockReplies replies(owed, info);
    for (std::uint32_t attempt = 0; attempt < kBlockAttempts && !replies.Done(); ++attempt) {
        // A reply still owed would be read as this frame's: the line must be quiet first. A
        // late ACK for this block that turns up meanwhile is its answer.
        if (owed.Any()) {
            replies.Settle(link);
            if (replies.Done()) {
                break;
            }
        }
        ++info.attempts;
        // Even a write that failed may have put the frame on the line.
        const bool written = LinkWrite(link, frame.data(), frameLength);
        owed.FrameSent();
        if (written) {
            replies.ReadAnswer(link);
        }
    }
    // Frames of this block still unanswered: one last quiet wait, in which a late ACK still
    // counts as the block's answer.
    if (!replies.Done() && owed.Current() > 0) {
        replies.Settle(link);
    }
    if (!replies.Acknowledged() || replies.StoredTwice()) {
        return kTransmitFailed;
    }
    runningSum += sum;
    return n == blockSize ? kTransmitMore : kTransmitLast;
}

OwedOutcome AwaitOwedReplies(ByteLink& link, OwedReplies& owed) {
    if (!owed.Any()) {
        return OwedOutcome::Accounted;
    }
    // Every block was acknowledged, so any ACK still owed says one was stored twice. The wait
    // is bounded: the line falling quiet (the verify's read timeout, then the hand-over time)
    // ends it.
    owed.StartBlock();
    bool storedTwice = false;
    const bool read = SetCommandTimeouts(link, kVerifyTimeouts) &&
                      ReadUntilQuiet(
                          link, kVerifyTimeouts, 1, [&owed] { return owed.Any(); },
                          [&](const std::uint8_t* bytes, std::uint32_t n) {
                              for (std::uint32_t i = 0; i < n; ++i) {
                                  storedTwice = storedTwice || bytes[i] == kReplyAck;
                                  owed.ReplyArrived();
                              }
                          });
    if (storedTwice) {
        return OwedOutcome::StoredTwice;
    }
    // A reply that did not come may still come at any time, and its frame may have been
    // stored: nothing the device says from here on could be trusted as the verify's answer.
    return read && !owed.Any() ? OwedOutcome::Accounted : OwedOutcome::Unaccounted;
}

bool VerifyHardware(ByteLink& link, std::uint32_t runningSum) {
    if (!SetCommandTimeouts(link, kVerifyTimeouts)) {
        return false;
    }
    // Whatever came unasked must not be read as the answer.
    PurgeLink(link);
    const std::array<std::uint8_t, 4> request = {
        kCommandPrefix, kCommandVerify, static_cast<std::uint8_t>(runningSum & 0xFFu),
        static_cast<std::uint8_t>((runningSum >> 8) & 0xFFu)};
    if (!LinkWrite(link, request.data(), static_cast<std::uint32_t>(request.size()))) {
        return false;
    }
    std::uint8_t reply = 0;
    return ReadReply(link, reply) && reply == kReplyAck;
}

}  // namespace tolvex
