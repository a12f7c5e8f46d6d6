// The bootloader's four commands: identify "XX", erase "XE", transmit "XW", verify "XV".
// All run on the update worker thread and block it for at most the link timeouts they set
// (identify 3 x 250 ms, erase 3000 ms per reply byte, a block 3 x (1000 + 2000) ms, verify
// 120000 ms), plus the waits for late replies described at OwedReplies. None of them reports
// to the user; the update sequence does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/byte_link.h"
#include "updatefile/update_file.h"

namespace tolvex {

// Reply bytes.
inline constexpr std::uint8_t kReplyAck = 0x06;
inline constexpr std::uint8_t kReplyBusy = 0x16;
inline constexpr std::uint8_t kReplyEraseDone = 0x4E;

// Payload bytes per transmit frame; 250 during every transfer.
extern std::uint32_t BlockSize;
inline constexpr std::uint32_t kBlockSize = 250;

// The timeouts every block of a transfer is sent under; the update sets them once, before the
// first block.
inline constexpr std::uint32_t kBlockReadMs = 2000;
inline constexpr std::uint32_t kBlockWriteMs = 1000;

// Chooses the last byte of every transmit frame: the block index's low byte while true, the
// sum's high byte once false. True at process start; the first erase that ends with ACK
// clears it for the rest of the process's life. Written only by the update worker.
extern bool TagWithBlockIndex;

// TransmitBlock results.
inline constexpr int kTransmitLast = 0;    // the last block went through, or nothing was left
inline constexpr int kTransmitMore = 1;    // a full block went through; more may follow
inline constexpr int kTransmitFailed = 2;  // three attempts failed, or the file read failed

// Up to 3 attempts of "XX" + an 8-byte read. Success with the identifier (at most 8
// characters, cut at a NUL) when 8 bytes arrive; success with an empty identifier after 3
// short reads; failure at once when a write or read fails.
bool ReadHardwareId(ByteLink& link, std::string& hardwareId);

// How an erase ended.
enum class EraseResult {
    Done,     // ACK or 'N'
    Failed,   // any other reply, no reply in time, or a failed call
    Stopped,  // given up at a keep-alive because a stop was asked for; the hardware may be
              // partly erased
};

// "XE", then reply bytes until ACK or 'N' (done) or anything else (failed). Clears
// TagWithBlockIndex when the erase ends with ACK. There is no limit on keep-alives, but
// `stopRequested` (if given) is asked after each one: when it says yes the erase is given up
// there.
EraseResult EraseHardware(ByteLink& link, const std::function<bool()>& stopRequested = {});

// Replies carry no sequence number: a reply that comes after its read gave up is still on its
// way, and the next read would take it for the answer to a later command. Replies come back
// in the order the commands went out, one to each frame the device received, so keeping count
// of the transmit frames whose reply was never read tells whose reply the next byte is: the
// oldest one's. One update keeps one of these across all its blocks:
// - after a reply read ran out of time, the line is let fall quiet before anything else is
//   sent or cleared: one more read timeout without a byte, then the link's hand-over time
//   (ByteLink::HandOverMs) without one, since a reply that reached the FTDI chip late in that
//   read may still wait there for its latency timer. Every byte that arrives meanwhile goes to
//   the frame it belongs to; only then are the queues cleared. A reply is never thrown away
//   unseen while a frame still owes one, and the device is never sent a frame again while the
//   reply that would say it stored the first is on its way;
// - a late ACK for the block being sent is that block's answer, so it is not sent again; an
//   ACK for a block that was already acknowledged means the hardware stored it twice, and the
//   transfer fails;
// - when the last block is through, the replies still owed are waited for (AwaitOwedReplies).
//   A reply that never comes leaves the frame it belongs to unaccounted for: the device may
//   have stored that frame (a block twice), so the transfer fails rather than let a verify,
//   whose 16-bit sum cannot see every extra copy, approve the image.
// An update whose every reply comes in time never owes one and pays nothing for this.
class OwedReplies {
  public:
    // Replies owed by frames of blocks already acknowledged, and by the block being sent.
    std::uint32_t Earlier() const { return earlier_; }
    std::uint32_t Current() const { return current_; }
    bool Any() const { return earlier_ + current_ != 0; }

    // A new block begins: what its predecessors still owe counts as earlier.
    void StartBlock() {
        earlier_ += current_;
        current_ = 0;
    }
    // A frame of the current block went out (or may have) and its reply is not read yet.
    void FrameSent() { ++current_; }
    // One reply byte arrived: it belongs to the oldest frame still owed. Returns whose it was,
    // or None when nothing was owed (a stray byte).
    enum class Owner { None, EarlierBlock, CurrentBlock };
    Owner ReplyArrived();

  private:
    std::uint32_t earlier_ = 0;
    std::uint32_t current_ = 0;
};

// What one TransmitBlock call did, for progress and diagnostics.
struct TransmitInfo {
    std::uint32_t payloadBytes = 0;  // n, the bytes read from the file for this frame
    std::uint32_t attempts = 0;      // frames sent (0 when nothing was left to send)
    std::uint32_t lateReplies = 0;   // reply bytes that came after their read had given up
    bool storedTwice = false;        // an ACK showed the hardware stored a block twice
};

// Reads up to BlockSize bytes from the file, sends them as one frame with up to 3 attempts,
// and adds their sum to runningSum once acknowledged. Relies on the caller having set
// kBlockReadMs and kBlockWriteMs. `owed` carries the replies still owed from one block to the next
// and to the verify (see OwedReplies); without it, the call keeps its own and forgets it on return.
// Returns kTransmitMore, kTransmitLast or kTransmitFailed (also when a reply shows that an
// earlier block was stored twice).
int TransmitBlock(UpdateFile& file, ByteLink& link, std::uint32_t& runningSum,
                  std::uint32_t blockIndex, TransmitInfo* info = nullptr,
                  OwedReplies* owed = nullptr);

// What became of the replies still owed once the last block went through.
enum class OwedOutcome {
    Accounted,    // every frame's reply has been read (or none was owed)
    StoredTwice,  // a late ACK came for a block already acknowledged
    Unaccounted,  // a reply never came, was lost, or the wait for it failed: the device may
                  // hold a frame more than the host knows of
};

// Waits for the replies still owed, within the verify's read timeout per byte and then the
// link's hand-over time; sets the verify's timeouts only when something is owed, so an update
// whose replies all came in time makes no call here. Only Accounted lets a verify mean
// anything.
OwedOutcome AwaitOwedReplies(ByteLink& link, OwedReplies& owed);

// "XV" with the low 16 bits of runningSum, low byte first; success only on ACK. The queues are
// cleared before it goes out, so nothing that came unasked is read as its answer; call it only
// once AwaitOwedReplies has accounted for every reply, or that clearing could throw one away.
bool VerifyHardware(ByteLink& link, std::uint32_t runningSum);

}  // namespace tolvex
