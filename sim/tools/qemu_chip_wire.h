// The emulated device behind the FTDI chip that QEMU emulates (`-device usb-serial`, an FT232BM):
// a Linux guest's xHCI driver, usbcore, usbserial and ftdi_sio make that chip /dev/ttyUSB0, and
// the program under test runs in the guest. The chip's bytes reach this tool over a socket
// chardev, QEMU being the server:
//
//   -chardev socket,id=ft,path=SOCKET,server=on,wait=off
//   -device usb-serial,bus=xhci.0,chardev=ft
//
// QEMU's chip passes the bytes on whatever the line (it has no wire either), so the line the
// guest put into the chip is taken from QEMU's own trace of the chip's requests, its log written
// to a FIFO (`-trace 'usb_serial_*' -D FIFO`): SET_BAUDRATE, SET_DATA, SET_FLOW_CTRL and the
// latency timer's requests, as hw/usb/dev-serial.c traces them. QEMU writes each event before it
// passes on any byte the guest sends after it, and the log is read to its end before every byte
// the device hears, so the device hears each byte on the line the guest had set when it sent it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/tools/serial_serving.h"

namespace tolvex::sim::serving {

// What the guest's driver told QEMU's chip, as far as the device cares.
struct ChipSettings {
    std::uint32_t baud = 0;     // 0 until set
    std::uint8_t dataBits = 0;  // 7 or 8 (the chip takes 8 for anything else)
    char parity = 0;            // 'N', 'O', 'E'; 'M', 'S' for mark and space, which QEMU refuses
    std::uint8_t stopBits = 0;  // 1 or 2; 15 for the 1.5 that QEMU refuses
    std::uint8_t flow = 0;      // SET_FLOW_CTRL's bits: 1 RTS/CTS, 2 DTR/DSR, 4 XON/XOFF
    std::optional<std::uint32_t> latencyMs;  // the last SET_LATENCY_TIMER value
};

// Takes one line of QEMU's log into `chip`. Returns what the trace should say about it (without
// the "# "), or nothing for lines that say nothing the device cares about. A USB reset of the
// chip (when it is plugged in, and when the guest enumerates it) forgets the line: the driver
// sets all of it again whenever the port is opened.
std::optional<std::string> TakeChipEvent(std::string_view logLine, ChipSettings& chip);

// The chip's line in the device's terms.
D2xxDcb DcbOf(const ChipSettings& chip);

class QemuChipWire final : public Wire {
  public:
    QemuChipWire() = default;
    ~QemuChipWire() override;
    QemuChipWire(const QemuChipWire&) = delete;
    QemuChipWire& operator=(const QemuChipWire&) = delete;

    // Opens QEMU's log FIFO (made if missing; held open for reading and writing, so that QEMU's
    // open never waits and the FIFO never ends), then connects to the chip's socket, waiting up
    // to 30 s for QEMU to make it. False with `error` saying why.
    bool Open(const std::string& socketPath, const std::string& logPath, std::string& error);

    int Bytes() const override { return socket_; }
    int Watch() const override { return log_; }
    void Update(std::vector<WireNews>& news) override;
    D2xxDcb Line() const override { return DcbOf(chip_); }
    std::optional<std::uint32_t> LatencyMs() const override { return chip_.latencyMs; }
    // Closes the socket: QEMU's chip detaches from the guest's USB bus when its chardev closes,
    // exactly as a device that is unplugged.
    void Unplug() override;
    // Connects again: the chip is attached again, and the guest enumerates it anew.
    bool Plug(std::string& error) override;
    std::string Describe() const override;

  private:
    std::string socketPath_;
    std::string logPath_;
    int socket_ = -1;
    int log_ = -1;
    std::string partial_;  // the log's last line, not yet complete
    ChipSettings chip_;
};

}  // namespace tolvex::sim::serving
