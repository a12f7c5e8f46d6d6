// How an update reaches its devices: the access layer is chosen and made ready at the start of
// every update, and released at its end. FTDI's D2XX driver, loaded at run time by its
// platform name, comes first; where it does not load, the FTDI serial ports of the kernel's
// driver stand in (Linux), and a named serial port goes to them directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/d2xx_library.h"
#include "link/device.h"
#include "link/serial_port.h"

namespace tolvex {

enum class AccessResult {
    Ok,
    DriverNotFound,   // the driver library could not be loaded (and no serial port stands in)
    DriverInterface,  // it loaded, but a required entry point is missing
};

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

// Binds the D2XX driver: load and resolve. Tests bind an in-process driver through it.
using D2xxBinder = std::function<D2xxBindResult(D2xxBinding&)>;

struct AccessOptions {
    D2xxBinder bind;               // empty: the platform's library through the system loader
    SerialPortPlaces serialPorts;  // where the serial layer looks for FTDI ports
};

// Makes the devices reachable for an update that will open `which`:
// - a serial port's path (DeviceSelector::Kind::Port): the serial layer, no driver loaded;
// - otherwise the D2XX driver through options.bind (BindD2xx when empty); when it cannot be
//   loaded and the serial layer lists at least one FTDI port, the serial layer instead. A
//   driver that loads but lacks a name is reported as such, never passed over.
// On success `out` is the device opener (the D2XX one holds the library) and `report` says
// which layer and why; on failure `out` is empty, nothing stays loaded, and report.detail is
// the loader's text or the missing name.
AccessResult OpenDeviceAccess(const DeviceSelector& which, const AccessOptions& options,
                              std::unique_ptr<DeviceOpener>& out, AccessReport& report);

// The same with the serial layer's standard places; `detail` is report.detail.
AccessResult OpenDeviceAccess(const DeviceSelector& which, const D2xxBinder& bind,
                              std::unique_ptr<DeviceOpener>& out, std::string& detail);

}  // namespace tolvex
