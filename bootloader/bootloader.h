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

// "XE", then reply bytes until ACK or 'N' (success) or anything else (failure). Clears
// TagWithBlockIndex when the erase ends with ACK. There is no limit on keep-alives, but
// `stopRequested` (if given) is asked after each one: when it says yes the erase is given up
// there, with the hardware perhaps partly erased; the result is failure and `stopped` (if
// given) is set.
bool EraseHardware(ByteLink& link, const std::function<bool()>& stopRequested = {},
                   bool* stopped = nullptr);

// Replies carry no sequence number: a reply that comes after its read gave up is still on its
// way, and the next read would take it for the answer to a later command. Replies come back
// in the order the commands went out, so keeping count of the transmit frames whose reply was
// never read tells whose reply the next byte is: the oldest one's. One update keeps one of
// these across all its blocks and the verify:
// - after a reply read ran out of time, the line is let fall quiet (one more read timeout
//   without a byte) before anything else is sent, every byte that arrives meanwhile going to
//   the frame it belongs to, and the queues are cleared;
// - a late ACK for the block being sent is that block's answer, so it is not sent again; an
//   ACK for a block that was already acknowledged means the hardware stored it twice, and the
//   transfer fails;
// - before the verify, the replies still owed are waited for (within the verify's own read
//   timeout) and the queues are cleared, so that no late byte is taken for the verify's answer.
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
// and adds their sum to runningSum once acknowledged. Relies on the transfer timeouts the
// caller set. `owed` carries the replies still owed from one block to the next and to the
// verify (see OwedReplies); without it, the call keeps its own and forgets it on return.
// Returns kTransmitMore, kTransmitLast or kTransmitFailed (also when a reply shows that an
// earlier block was stored twice).
int TransmitBlock(UpdateFile& file, ByteLink& link, std::uint32_t& runningSum,
                  std::uint32_t blockIndex, TransmitInfo* info = nullptr,
                  OwedReplies* owed = nullptr);

// "XV" with the low 16 bits of runningSum, low byte first; success only on ACK. Before it
// goes out, the replies still owed (if `owed` is given) are waited for within the verify's
// read timeout, and the queues are cleared. A late ACK among them means a block was stored
// twice: the verify then fails without being sent.
bool VerifyHardware(ByteLink& link, std::uint32_t runningSum, OwedReplies* owed = nullptr);

}  // namespace tolvex
