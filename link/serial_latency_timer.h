// The latency timer of an FTDI serial port on Linux, for the serial access layer: ftdi_sio's
// sysfs attribute `latency_timer` of the port, which is root's to write; where writing it is
// refused, the port's low-latency flag, which a port's user may set and ftdi_sio turns into
// 1 ms. Lowered by the rule every access layer follows (LowerLatencyTimer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/latency_timer.h"

namespace tolvex {

class SerialLatencyTimer {
  public:
    // `attributeFile`: <sysfs>/class/tty/<name>/device/latency_timer of the port; empty when
    // the port's name in sysfs is unknown.
    explicit SerialLatencyTimer(std::string attributeFile) : file_(std::move(attributeFile)) {}

    // Reads the timer and lowers it on the open port `fd`, remembering what to put back.
    // NotOffered where the port has no such attribute (a pseudo-terminal).
    LatencyReport Lower(int fd);
    // Puts back what Lower changed, once. A failure only leaves the port faster than it was.
    void Restore(int fd);
    // Reads the timer without changing it, for InUseMs.
    void ReadStock();
    // The timer as read or as set; 0 when it is not known.
    std::uint8_t InUseMs() const { return inUseMs_; }

  private:
    int Set(int fd, std::uint8_t ms);

    std::string file_;
    std::optional<std::uint8_t> stock_;         // set once the timer was lowered
    std::optional<int> flagsBeforeLowLatency_;  // set when it was lowered by the flag
    std::uint8_t inUseMs_ = 0;
};

}  // namespace tolvex
