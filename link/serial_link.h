// The first FTDI device as a timed byte link to the bootloader: 500000 baud, 8 data bits, no
// parity, one stop bit, no software flow control. Every call blocks the calling thread (the
// update worker) for at most the timeouts last set with SetLinkTimeouts; the driver is never
// called from two threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/d2xx.h"

namespace tolvex {

inline constexpr std::uint32_t kLinkBaudRate = 500000;
inline constexpr D2xxDword kLinkReceiveQueue = 128;
inline constexpr D2xxDword kLinkTransmitQueue = 256;

// The open device. Move-only; the destructor closes a link that is still open (ignoring
// the result), so every exit from an update releases it.
class Link {
  public:
    Link() = default;
    Link(const D2xxEntryPoints& ft, D2xxHandle handle) : ft_(&ft), handle_(handle) {}
    ~Link() { Close(); }
    Link(Link&& other) noexcept;
    Link& operator=(Link&& other) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool IsOpen() const { return ft_ != nullptr && handle_ != D2xxInvalidHandle(); }

    // Closes the device once: first puts back the latency timer the link changed (if it
    // did; the result is ignored), then FT_W32_CloseHandle. Returns the close's result; the
    // link counts as closed either way, and a second call does nothing and returns true.
    bool Close();

    // Makes Close set the chip's latency timer back to `ms` before closing the device.
    void RestoreLatencyOnClose(std::uint8_t ms) { latencyToRestore_ = ms; }

    D2xxHandle Handle() const { return handle_; }
    const D2xxEntryPoints& Driver() const { return *ft_; }

  private:
    const D2xxEntryPoints* ft_ = nullptr;
    D2xxHandle handle_ = D2xxInvalidHandle();
    std::optional<std::uint8_t> latencyToRestore_;
};

// Where ConnectHardware stopped, for diagnostics only.
enum class ConnectStep {
    None,
    ListDevices,
    CreateFile,
    SetupComm,
    GetCommState,
    SetCommState,
    SetCommMask,
};

// The FTDI chip passes a reply that is shorter than one USB packet on to the PC only when its
// latency timer runs out (16 ms from the factory), and every block's one-byte acknowledgement
// waits for it. A lower value speeds the transfer up; the chip keeps whatever value it was
// given until it is unplugged, and other programs on the PC rely on theirs.
enum class LatencyTimerUse {
    LeaveAlone,  // no latency call at all
    Lower,       // after connecting, read the value and set 1 ms, else 2 ms; put the value
                 // read back before the device is closed
};

// What connecting did with the latency timer, for diagnostics. Never a reason to fail.
struct LatencyReport {
    enum class Outcome {
        LeftAlone,      // LatencyTimerUse::LeaveAlone
        NotOffered,     // the driver lacks FT_GetLatencyTimer or FT_SetLatencyTimer
        ReadFailed,     // FT_GetLatencyTimer failed (`status`) or gave 0 ms; nothing was set
        AlreadyLowest,  // the timer already was 1 ms
        Refused,        // every lower value was refused (`status` of the last attempt)
        Lowered,        // now `usedMs`; `stockMs` is put back before the device is closed
    };
    Outcome outcome = Outcome::LeftAlone;
    std::uint8_t stockMs = 0;  // the value read; 0 when not read
    std::uint8_t usedMs = 0;   // the value the update runs with; 0 when unknown
    D2xxStatus status = 0;     // the driver's status for ReadFailed and Refused
};

// The latency values tried, lowest first: 1 ms is accepted by newer chips only, 2 ms by every
// chip that has the timer.
inline constexpr std::array<std::uint8_t, 2> kLowLatencyMs = {1, 2};

// Lists device 0 by location id, opens it exclusively for overlapped I/O and sets up the
// line; with LatencyTimerUse::Lower it then lowers the latency timer, which never fails the
// connection. On success `link` holds the open device. On failure nothing is left open (a
// handle that was created is closed exactly once) and `failedAt`, if given, says which step
// failed. `latencyReport`, if given, says what happened to the latency timer.
bool ConnectHardware(const D2xxEntryPoints& ft, Link& link, ConnectStep* failedAt = nullptr,
                     LatencyTimerUse latency = LatencyTimerUse::LeaveAlone,
                     LatencyReport* latencyReport = nullptr);

// Sets the five timeouts to 0, 0, readTotalMs, 0, writeTotalMs.
bool SetLinkTimeouts(Link& link, std::uint32_t readTotalMs, std::uint32_t writeTotalMs);

// Writes n bytes as one transfer; true only when all n went out.
bool LinkWrite(Link& link, const std::uint8_t* bytes, std::uint32_t n);

// Reads up to n bytes, returning when n arrived or the read total timeout ran out.
struct LinkReadResult {
    bool ok = false;          // false: the driver reported a failure
    std::uint32_t count = 0;  // bytes actually read; below n on a timeout
};
LinkReadResult LinkRead(Link& link, std::uint8_t* buffer, std::uint32_t n);

// Clears both queues; the driver's result is not interesting to any caller.
void PurgeLink(Link& link);

}  // namespace tolvex
