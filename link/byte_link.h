// A timed byte link to the hardware's bootloader, whatever carries it: FTDI's D2XX driver
// (link/d2xx_link.h) or a serial port of the kernel's driver (link/serial_port.h). The bootloader
// and the update sequence use only this. Every call blocks the calling thread (the update worker)
// for at most the timeouts last set; one link is never used from two threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace tolvex {

// The line every access layer sets up: 500000 baud, 8 data bits, no parity, one stop bit, no
// flow control, and the queue sizes the bootloader's frames are made for.
inline constexpr std::uint32_t kLinkBaudRate = 500000;
inline constexpr std::uint32_t kLinkReceiveQueue = 128;
inline constexpr std::uint32_t kLinkTransmitQueue = 256;

// The FTDI chip keeps a reply shorter than a USB packet until its latency timer runs out (1 to
// 255 ms), and then it goes with the next 1 ms USB frame, which the host's driver takes in on
// the frame after. A byte that has reached the chip is readable at the latest this long after;
// until then a purge would throw it away unseen. An unknown timer (0) counts as its longest.
inline constexpr std::uint32_t kLatencyTimerLongestMs = 255;
inline constexpr std::uint32_t kUsbFrameMs = 1;
inline constexpr std::uint32_t HandOverMsFor(std::uint8_t latencyTimerMs) {
    return (latencyTimerMs != 0 ? latencyTimerMs : kLatencyTimerLongestMs) + 2 * kUsbFrameMs;
}

// What a read brought.
struct LinkReadResult {
    bool ok = false;          // false: the access layer reported a failure
    std::uint32_t count = 0;  // bytes actually read; below n on a timeout
};

// Why a transfer failed, where the access layer can tell; for diagnostics only.
struct LinkFault {
    enum class Kind {
        None,
        DeviceGone,  // the device went away (unplugged, lost power): nothing more can pass
        Failed,      // the system refused the transfer for another reason
    };
    Kind kind = Kind::None;
    std::string device;  // what the link was connected to ("/dev/ttyUSB0"), when known
    std::string detail;  // the system's own words
};

class ByteLink {
  public:
    virtual ~ByteLink() = default;
    ByteLink() = default;
    ByteLink(const ByteLink&) = delete;
    ByteLink& operator=(const ByteLink&) = delete;

    virtual bool IsOpen() const = 0;
    // A read ends after readTotalMs, a write after writeTotalMs, whatever has moved by then.
    virtual bool SetTimeouts(std::uint32_t readTotalMs, std::uint32_t writeTotalMs) = 0;
    // One transfer of n bytes; true only when all n went out.
    virtual bool Write(const std::uint8_t* bytes, std::uint32_t n) = 0;
    // Up to n bytes, returning when n arrived or the read timeout ran out (a short count, not
    // a failure).
    virtual LinkReadResult Read(std::uint8_t* buffer, std::uint32_t n) = 0;
    // Clears both queues; the result interests no caller.
    virtual void Purge() = 0;
    // Closes the device once. Returns whether the close itself succeeded; the link counts as
    // closed either way, and a second call does nothing and returns true.
    virtual bool Close() = 0;
    // The first transfer failure since the link was opened; Kind::None when there was none or
    // the layer cannot tell.
    virtual LinkFault Fault() const { return {}; }
    // How long a byte that has reached the access layer may wait there before a read can have
    // it (HandOverMsFor the latency timer in use). A layer that does not know its timer's value
    // answers for the longest one.
    virtual std::uint32_t HandOverMs() const { return HandOverMsFor(0); }
};

// The operations the bootloader is written against; each does nothing (and fails) on a link
// that is not open.
bool SetLinkTimeouts(ByteLink& link, std::uint32_t readTotalMs, std::uint32_t writeTotalMs);
bool LinkWrite(ByteLink& link, const std::uint8_t* bytes, std::uint32_t n);
// A count beyond n cannot be true (callers index their buffer by it): it is a failed read.
LinkReadResult LinkRead(ByteLink& link, std::uint8_t* buffer, std::uint32_t n);
void PurgeLink(ByteLink& link);

}  // namespace tolvex
