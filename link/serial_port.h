// The second access layer: FTDI chips as the kernel's own driver presents them, serial ports
// (Linux: ftdi_sio makes each FTDI interface a /dev/ttyUSB* terminal). No FTDI library is
// needed, and other FTDI ports on the machine stay usable. On Linux the layer is split as the
// D2XX one is: finding the ports (serial_ports_sysfs.cpp), the opener
// (serial_device_opener_linux.cpp), the link (serial_port_linux.cpp), the latency timer
// through sysfs and ioctl (serial_latency_timer_linux.cpp) and the line in termios terms
// (terminal_line_linux.cpp). serial_port_none.cpp stands in where the layer does not exist
// (Windows): it lists nothing and makes no opener.
//
// A port is opened for exclusive use (TIOCEXCL, and an flock that holds even against root), in
// raw mode at 500000 baud, 8 data bits, no parity, one stop bit, no flow control. Reads wait in
// poll() until their bytes arrived or their total timeout ran out; a timeout is a short read.
// Writes wait, within the write timeout, for the output queue to take the whole frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/device.h"

namespace tolvex {

// Where the layer looks: tests point both at a tree of their own.
struct SerialPortPlaces {
    std::string sysfsRoot = "/sys";  // holds class/tty/<name>/device
    std::string devRoot = "/dev";    // holds the ports' device nodes, /dev/<name>
};

// Whether this system has the serial access layer at all.
bool SerialPortLayerAvailable();

// The FTDI serial ports (USB vendor 0403) under places.sysfsRoot, in a stable order: by the
// port's path in the USB tree, numbers compared as numbers, so the first port stays the first
// while nothing is plugged or unplugged. Each gets its index in that order, port =
// devRoot/<name>, the USB serial number, and the USB product string as description (the
// manufacturer's when there is no product string). False, with `out` empty, when the tty class
// cannot be read or the system has no serial layer.
bool ListSerialPorts(const SerialPortPlaces& places, std::vector<DeviceInfo>& out);

// The layer as a device opener: ListDevices lists the ports above; Open takes them by index,
// serial number or port path (a named path need not be listed: any terminal will do), and by
// default the first listed port. The latency timer is ftdi_sio's sysfs attribute
// `latency_timer` of the port, or where writing it is not allowed, the low-latency serial flag
// (which ftdi_sio turns into 1 ms); either is put back when the link closes. nullptr where the
// system has no serial layer.
std::unique_ptr<DeviceOpener> MakeSerialDeviceOpener(const SerialPortPlaces& places);

}  // namespace tolvex
