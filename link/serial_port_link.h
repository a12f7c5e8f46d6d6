// The serial access layer's link on Linux (serial_port_linux.cpp), as its opener
// (serial_device_opener_linux.cpp) makes it: an open terminal as a ByteLink.
#pragma once

#include <memory>
#include <string>

#include "link/byte_link.h"
#include "link/latency_timer.h"

namespace tolvex {

// The system's words for an errno value.
std::string SystemErrorText(int error);

// Makes `fd`, a terminal opened non-blocking, held exclusively and set to the bootloader's
// line, a link that owns it from now on: the link's close drops TIOCEXCL and closes it once.
// `port` names the device in the link's faults; `latencyFile` is ftdi_sio's latency_timer
// attribute of the port (empty when unknown). With LatencyTimerUse::Lower the timer is
// lowered now, `latency` says how, and the link puts it back when it closes.
std::unique_ptr<ByteLink> MakeSerialPortLink(int fd, std::string port, std::string latencyFile,
                                             LatencyTimerUse use, LatencyReport& latency);

}  // namespace tolvex
