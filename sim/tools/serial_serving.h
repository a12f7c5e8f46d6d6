// Serving the emulated device (the bootloader core of sim/device.cpp) to a program that opens a
// serial port, not the driver library: tvu-sim-serial. What lies between the program and the
// device is a Wire: a pseudo-terminal (terminal_wire.h), or the FTDI chip QEMU emulates for a
// Linux guest, whose real USB stack and ftdi_sio driver make it /dev/ttyUSB0 (qemu_chip_wire.h).
// Either way the device hears the program's bytes only while the line the program set is the
// bootloader's, and its answers go back at their model times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/d2xx.h"

namespace tolvex::sim::serving {

// Whether the bootloader hears a line: 500000 baud, 8 data bits, no parity, one stop bit, no
// XON/XOFF, and no hardware flow control either (the bootloader never raises CTS or DSR, so a
// host waiting for them sends nothing).
bool DeviceHears(const D2xxDcb& dcb);

// "500000 baud, 8 data bits, no parity, 1 stop bit, XON/XOFF off, RTS/CTS off"
std::string LineText(const D2xxDcb& dcb);

// ": the device hears it" or ": the device will not hear this line"
std::string HearingText(const D2xxDcb& dcb);

// One thing the program did on the wire: a note for the trace, or (with `line` set) the line it
// set.
struct WireNews {
    std::string note;
    std::optional<D2xxDcb> line;
};

class Wire {
  public:
    virtual ~Wire() = default;

    // Where the program's bytes arrive and the device's answers go; -1 while the device is
    // unplugged.
    virtual int Bytes() const = 0;

    // Another descriptor to wait on, whose news Update() takes in; -1 for none.
    virtual int Watch() const { return -1; }

    // Takes in what the program has done since the last call, before the device hears bytes and
    // whenever Watch() is readable, and appends it in the order it happened: each line the
    // program set, even one it changed again at once, and anything else worth a note.
    virtual void Update(std::vector<WireNews>& news) = 0;

    // The line as the device sees it now.
    virtual D2xxDcb Line() const = 0;

    // The latency timer the program last set in the FTDI chip, where the wire has one to set.
    virtual std::optional<std::uint32_t> LatencyMs() const { return std::nullopt; }

    // The device vanished: the program's port goes away.
    virtual void Unplug() = 0;

    // A new device takes the vanished one's place. False, with `error`, where the wire cannot.
    virtual bool Plug(std::string& error) = 0;

    // The trace's first words about the wire ("on /dev/pts/3").
    virtual std::string Describe() const = 0;
};

// Serves device 0 of the installed bus over `wire` until `signals` (a signalfd) is readable.
// With `control` (a descriptor, else -1), each line read from it is a scenario in TOLVEX_SIM's
// form that replaces the device with a fresh one (a new board behind the same chip): its flash
// and trace files begin anew, and "board N" (N counting from 1) or "board N refused: ..." is
// printed on standard output once it serves.
void Serve(Wire& wire, int signals, int control);

}  // namespace tolvex::sim::serving
