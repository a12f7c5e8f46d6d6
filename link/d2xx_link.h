// An FTDI device reached through the D2XX driver as a timed byte link to the bootloader:
// 500000 baud, 8 data bits, no parity, one stop bit, no software flow control. Every call
// blocks the calling thread (the update worker) for at most the timeouts last set; the driver
// is never called from two threads at once for one device.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "link/byte_link.h"
#include "link/d2xx.h"
#include "link/device.h"
#include "link/latency_timer.h"

namespace tolvex {

// The open device. It keeps its own copy of the driver's entry points; the library they
// point into must stay loaded until the link is closed. Move-only; the destructor closes a
// link that is still open (ignoring the result), so every exit from an update releases it.
class D2xxLink final : public ByteLink {
  public:
    D2xxLink() = default;
    D2xxLink(const D2xxEntryPoints& ft, D2xxHandle handle) : ft_(ft), handle_(handle) {}
    ~D2xxLink() override { Close(); }
    D2xxLink(D2xxLink&& other) noexcept;
    D2xxLink& operator=(D2xxLink&& other) noexcept;

    bool IsOpen() const override;
    // Sets the five timeouts to 0, 0, readTotalMs, 0, writeTotalMs.
    bool SetTimeouts(std::uint32_t readTotalMs, std::uint32_t writeTotalMs) override;
    bool Write(const std::uint8_t* bytes, std::uint32_t n) override;
    LinkReadResult Read(std::uint8_t* buffer, std::uint32_t n) override;
    // FT_W32_PurgeComm with both queues' bits.
    void Purge() override;
    // Closes the device once: first puts back the latency timer the link changed (if it did;
    // the result is ignored), then FT_W32_CloseHandle.
    bool Close() override;

    // Makes Close set the chip's latency timer back to `ms` before closing the device.
    void RestoreLatencyOnClose(std::uint8_t ms) { latencyToRestore_ = ms; }
    // The chip's latency timer as read or as set; 0 when the link never learned it.
    void NoteLatencyInUse(std::uint8_t ms) { latencyInUseMs_ = ms; }
    std::uint32_t HandOverMs() const override { return HandOverMsFor(latencyInUseMs_); }

    D2xxHandle Handle() const { return handle_; }
    const D2xxEntryPoints& Driver() const { return ft_; }

  private:
    D2xxEntryPoints ft_{};
    D2xxHandle handle_ = D2xxInvalidHandle();
    std::optional<std::uint8_t> latencyToRestore_;
    std::uint8_t latencyInUseMs_ = 0;
};

// Where ConnectHardware stopped, for diagnostics only.
enum class ConnectStep {
    None,
    ListDevices,   // FT_ListDevices failed: no device, or the driver could not list
    NoSuchDevice,  // devices are listed, but none is the one asked for
    CreateFile,
    SetupComm,
    GetCommState,
    SetCommState,
    SetCommMask,
};

// The driver call behind a step ("FT_W32_SetupComm"), or what went wrong ("no such device").
std::string_view ConnectStepName(ConnectStep step);

// Every device the driver lists, in its order: FT_ListDevices with the number-only flag, then
// by index for the location id (needed to open it), the serial number and the description
// (either may stay empty). False when even the count cannot be had.
bool ListD2xxDevices(const D2xxEntryPoints& ft, std::vector<DeviceInfo>& out);

// What ConnectHardware did; true when the device is open.
struct ConnectResult {
    ConnectStep failedAt = ConnectStep::None;  // the step that failed; None on success
    DeviceInfo device;                         // the device chosen, once it was found
    LatencyReport latency;  // what became of the latency timer (LeftAlone unless asked)

    explicit operator bool() const { return failedAt == ConnectStep::None; }
};

// Finds the chosen device's location id (the first device: FT_ListDevices for index 0 alone;
// others: from the list), opens it by that id exclusively for overlapped I/O and sets up the
// line; with LatencyTimerUse::Lower it then lowers the latency timer, which never fails the
// connection. On success `link` holds the open device. On failure nothing is left open (a
// handle that was created is closed exactly once) and the result says which step failed.
ConnectResult ConnectHardware(const D2xxEntryPoints& ft, D2xxLink& link,
                              LatencyTimerUse latency = LatencyTimerUse::LeaveAlone,
                              const DeviceSelector& which = {});

}  // namespace tolvex
