// The FTDI chip's latency timer, whatever access layer reaches the chip: whether an update
// lowers it, what lowering did, and the one rule every layer lowers it by.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace tolvex {

// The FTDI chip passes a reply shorter than one USB packet on to the PC only when its latency
// timer runs out (16 ms from the factory), and every block's one-byte acknowledgement waits
// for it. A lower value speeds the transfer up; the chip keeps whatever value it was given
// until it is unplugged, and other programs on the PC rely on theirs.
enum class LatencyTimerUse {
    LeaveAlone,  // no latency call at all
    Lower,       // after connecting, read the value and set 1 ms, else 2 ms; put the value
                 // read back before the device is closed
};

// The latency values tried, lowest first: 1 ms is accepted by newer chips only, 2 ms by every
// chip that has the timer.
inline constexpr std::array<std::uint8_t, 2> kLowLatencyMs = {1, 2};

// What connecting did with the latency timer, for diagnostics. Never a reason to fail.
struct LatencyReport {
    enum class Outcome {
        LeftAlone,      // LatencyTimerUse::LeaveAlone
        NotOffered,     // the access layer has no latency timer to set
        ReadFailed,     // reading it failed (`status`) or gave 0 ms; nothing was set
        AlreadyLowest,  // the timer already was as low as it goes
        Refused,        // every lower value was refused (`status` of the last attempt)
        Lowered,        // now `usedMs`; `stockMs` is put back before the device is closed
    };
    Outcome outcome = Outcome::LeftAlone;
    std::uint8_t stockMs = 0;  // the value read; 0 when not read
    std::uint8_t usedMs = 0;   // the value the update runs with; 0 when unknown
    std::uint32_t status = 0;  // the access layer's status code for ReadFailed and Refused
};

// How an access layer reads and sets the chip's latency timer; each returns the layer's status
// code, 0 when done.
struct LatencyTimerCalls {
    std::function<std::uint32_t(std::uint8_t& ms)> read;
    std::function<std::uint32_t(std::uint8_t ms)> set;
};

// The lowering every access layer does: read the timer, then set the lowest of kLowLatencyMs
// below it that the chip takes. Without the value read nothing is set, since it could not be
// put back. On Outcome::Lowered the caller must set `stockMs` back before the device closes.
LatencyReport LowerLatencyTimer(const LatencyTimerCalls& calls);

}  // namespace tolvex
