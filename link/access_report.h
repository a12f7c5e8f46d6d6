// What choosing the access layer for an update found: which layer reaches the devices and why,
// in driver-free terms, for the front ends' diagnostics (the choice itself is
// OpenDeviceAccess's, link/device_access.h).
#pragma once

#include <optional>
#include <string>

#include "link/device.h"

namespace tolvex {

// Which access layer reaches the devices for an update.
enum class AccessLayer {
    D2xx,         // FTDI's D2XX driver library
    SerialPorts,  // the FTDI serial ports of the kernel's driver (Linux: ftdi_sio, /dev/ttyUSB*)
};

// What choosing the access layer found, for diagnostics.
struct AccessReport {
    AccessLayer layer = AccessLayer::D2xx;
    // D2xx: the driver's path once bound; the loader's text or the missing name when it did not
    // bind. SerialPorts: the D2XX loader's text when the serial ports stand in for a driver that
    // did not load; empty when a port was named.
    std::string detail;
    // SerialPorts: the port the update will open when that is known already (a named port, or
    // the first FTDI serial port for the default choice).
    std::optional<DeviceInfo> device;
};

}  // namespace tolvex
