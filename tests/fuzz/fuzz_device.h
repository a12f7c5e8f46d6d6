// A driver table whose device and driver are played by the fuzz input, for fuzzing everything
// above the driver (the bootloader exchanges and the whole update).
//
// The device answers each command it receives as the bootloader would: identify with its 8
// identifier bytes, erase with keep-alive bytes and then an end byte, each transmit frame and
// the verify with one byte. The input decides each reply byte's value, whether it is lost,
// and when it is sent. Between the device and the host sits the FTDI chip, whose latency
// timer (the input's choice, 1..255 ms; FT_GetLatencyTimer/FT_SetLatencyTimer read and set it,
// and may fail) holds each byte that reached it for up to that long plus a USB frame before
// the host can read it; a purge throws away every byte that has reached the chip, readable or
// not.
//
// A storing device (Store::ChecksTag, Store::AnyTag) is a bootloader with a flash image: it
// stores every frame whose sum byte is right (and, with ChecksTag, whose tag is the one its
// generation expects: the block index for the 'N' generation, the sum's high byte for the ACK
// one), answers ACK exactly when it stored the frame and NAK otherwise, and answers a verify
// ACK exactly when the sum matches its own. Those replies may be late or lost but never
// garbled: a reply that said the opposite of what the device did would be a lie no host
// without sequence numbers could see through. Store::None answers frames and verifies ACK or
// NAK at the input's whim, for the exchanges' own invariants. Bytes are never reordered, and each
// remembers the command it answers, so that a test can tell whether what the host took as an answer
// was that command's own reply. The input also decides the driver's side: which calls fail, which
// transfers complete at once and which go pending (return 0, last error 997, finished by
// FT_W32_GetOverlappedResult), short writes, and counts that cannot be true.
//
// Time is virtual: a read that waits moves the clock to the moment it ends (all its bytes
// there, or its timeout run out), so no run ever sleeps. A reply byte is sent at most
// kMaxReplyDelayMs after its command (a device that answers later than the verify's own read
// timeout would fail every update anyway); an erase, which may take any time, sends each of its
// bytes at most that long after the one before. A byte never overtakes one sent before it,
// so it may also wait behind an earlier command's late reply.
//
// Broken driver contracts abort the run as invariant violations: a call on a handle that was
// never opened or is already closed, a second close, a transfer started while another is
// pending, an overlapped record that is not zeroed, FT_W32_WaitCommEvent called, and a read
// without any timeout for bytes that will never come (the host would hang).
//
// With TOLVEX_FUZZ_TRACE=1 in the environment the device tells on stderr what it received,
// what it answered (and when), and what each read gave the host: for reading a reproducer.
//
// One FuzzDevice is the run's state; the table's functions reach it through a pointer that
// its constructor sets and its destructor clears, so calls outside a run abort too.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "link/d2xx.h"

namespace tolvex::fuzz {

inline constexpr std::uint32_t kMaxReplyDelayMs = 119999;

using HardwareIdBytes = std::array<std::uint8_t, 8>;

enum class CommandKind { Identify, Erase, Transmit, Verify, Other };

// A command as the device received it.
struct Command {
    std::uint32_t id = 0;  // 1, 2, ... in the order received
    CommandKind kind = CommandKind::Other;
    std::vector<std::uint8_t> bytes;  // what reached the device (a short write: its start)
    std::uint64_t at = 0;             // virtual milliseconds
};

struct ReplyByte {
    std::uint8_t value = 0;
    std::uint32_t answers = 0;    // the id of the command it answers
    std::uint64_t arrivedAt = 0;  // when it reached the FTDI chip
    std::uint64_t readyAt = 0;    // when the host's driver has it
};

// What the device does with transmit frames.
enum class Store { None, ChecksTag, AnyTag };

// A read the driver finished (reported as done, whatever count it reported).
struct HostRead {
    std::uint32_t asked = 0;
    std::uint32_t reported = 0;     // the count the host was told (above `asked`: a lie)
    std::vector<ReplyByte> bytes;   // what went into the host's buffer
    std::uint32_t lastCommand = 0;  // the last command received before the read (0: none)
};

// A write as the host asked for it.
struct HostWrite {
    std::vector<std::uint8_t> bytes;  // everything the host passed
    std::uint32_t command = 0;        // the command it became (0: nothing went out)
};

class FuzzDevice {
  public:
    // `identifier`: what the device answers to identify. `eraseEnd`: the byte its erase
    // normally ends with (0x4E for the older bootloader, 0x06 for the newer one).
    FuzzDevice(FuzzedDataProvider& input, const HardwareIdBytes& identifier, std::uint8_t eraseEnd,
               Store store = Store::None);
    ~FuzzDevice();
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

    // The fourteen functions, driving the device of the current run.
    static const D2xxEntryPoints& Table();

    // Runs when a command reaches the device, before it is answered: for invariants about the
    // moment a command is sent.
    std::function<void(const Command&)> onCommand;

    std::uint64_t Now() const { return now_; }
    const std::vector<Command>& Commands() const { return commands_; }
    const std::vector<HostRead>& Reads() const { return reads_; }
    const std::vector<HostWrite>& Writes() const { return writes_; }
    std::size_t DriverCalls() const { return calls_; }
    std::size_t ListCalls() const { return listCalls_; }
    std::size_t HandlesCreated() const { return handles_.size(); }

    // Aborts unless every handle the device handed out was closed exactly once.
    void CheckEveryHandleClosedOnce() const;

    // What a storing device holds: the payload bytes of every frame it stored since its last
    // erase, in order.
    const std::vector<std::uint8_t>& Image() const { return image_; }

    // The 8 bytes of the last read of 8 that got all 8 (the identifier the host saw).
    std::optional<HardwareIdBytes> LastIdentifierRead() const;

    // For a verify the host counted as a success: aborts unless the last command the device
    // received is a verify carrying `sum`'s low 16 bits, and the first reply byte the host
    // read after it is that verify's own ACK, not a late one that answers an earlier command.
    void CheckVerifySucceededOnItsOwnAck(std::uint32_t sum) const;

    // --- The driver functions (through Table()) -------------------------------------------
    D2xxHandle FT_W32_CreateFile(const char* name, D2xxDword access, D2xxDword share,
                                 void* security, D2xxDword creation, D2xxDword flags,
                                 void* templateFile);
    D2xxBool FT_W32_CloseHandle(D2xxHandle handle);
    D2xxBool FT_W32_SetCommState(D2xxHandle handle, D2xxDcb* dcb);
    D2xxBool FT_W32_WriteFile(D2xxHandle handle, void* buffer, D2xxDword count, D2xxDword* written,
                              D2xxOverlapped* overlapped);
    D2xxBool FT_W32_ReadFile(D2xxHandle handle, void* buffer, D2xxDword count, D2xxDword* read,
                             D2xxOverlapped* overlapped);
    D2xxBool FT_W32_WaitCommEvent(D2xxHandle handle, D2xxDword* event, D2xxOverlapped* overlapped);
    D2xxBool FT_W32_SetupComm(D2xxHandle handle, D2xxDword readQueue, D2xxDword writeQueue);
    D2xxStatus FT_ListDevices(void* arg1, void* arg2, D2xxDword flags);
    D2xxBool FT_W32_GetCommState(D2xxHandle handle, D2xxDcb* dcb);
    D2xxBool FT_W32_SetCommMask(D2xxHandle handle, D2xxDword mask);
    D2xxDword FT_W32_GetLastError(D2xxHandle handle);
    D2xxBool FT_W32_GetOverlappedResult(D2xxHandle handle, D2xxOverlapped* overlapped,
                                        D2xxDword* transferred, D2xxBool wait);
    D2xxBool FT_W32_SetCommTimeouts(D2xxHandle handle, D2xxTimeouts* timeouts);
    D2xxBool FT_W32_PurgeComm(D2xxHandle handle, D2xxDword mask);
    D2xxStatus FT_GetLatencyTimer(D2xxHandle handle, std::uint8_t* latencyMs);
    D2xxStatus FT_SetLatencyTimer(D2xxHandle handle, std::uint8_t latencyMs);

  private:
    // How one transfer ends, as the input decides.
    enum class Outcome { Done, Pending, Fails, PendingThenFails, Short, LiesAboutCount };

    struct PendingTransfer {
        D2xxOverlapped* overlapped = nullptr;
        bool isRead = false;
        void* buffer = nullptr;
        D2xxDword count = 0;
        Outcome outcome = Outcome::Done;
    };

    // Checks that `handle` is one this device opened and has not closed.
    void Use(D2xxHandle handle, const char* function);
    // True when a call that can fail fails this time (roughly one in sixteen).
    bool Fails();
    Outcome NextOutcome(bool isRead);
    // The start every read and write share: finishes at once, goes pending, or fails.
    D2xxBool StartTransfer(bool isRead, void* buffer, D2xxDword count, D2xxDword& done,
                           D2xxOverlapped* overlapped);
    D2xxDword FinishWrite(const void* buffer, D2xxDword count, Outcome outcome);
    D2xxDword FinishRead(void* buffer, D2xxDword count, Outcome outcome);
    void Receive(std::vector<std::uint8_t> bytes);
    void Answer(const Command& command);
    // A storing device's answer to a frame: ACK when it stored it.
    std::uint8_t StoreFrame(const Command& command);
    // Queues one reply byte of `command`, sent at `after` plus a delay from the input (at
    // most kMaxReplyDelayMs). Returns when it was sent.
    std::uint64_t Reply(const Command& command, std::uint8_t value, std::uint64_t after);

    FuzzedDataProvider& input_;
    HardwareIdBytes identifier_;
    std::uint8_t eraseEnd_;
    Store store_;
    std::uint8_t latencyMs_;           // the chip's timer now
    std::vector<std::uint8_t> image_;  // a storing device's flash since its erase
    std::uint32_t storedBlocks_ = 0;   // frames stored since the erase (the block index)
    std::uint32_t storedSum_ = 0;      // the device's own sum of what it stored

    std::uint64_t now_ = 0;
    std::size_t calls_ = 0;
    std::size_t listCalls_ = 0;
    std::map<D2xxHandle, int> handles_;  // handle -> closes
    D2xxDword lastError_ = 0;
    D2xxTimeouts timeouts_{};  // the driver's default: no timeout at all
    std::optional<PendingTransfer> pending_;
    std::deque<ReplyByte> received_;  // on its way to the host or waiting in its queue
    std::vector<Command> commands_;
    std::vector<HostRead> reads_;
    std::vector<HostWrite> writes_;
};

}  // namespace tolvex::fuzz
