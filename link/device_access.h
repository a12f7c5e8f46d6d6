// How an update reaches its devices: the access layer is chosen and made ready at the start of
// every update, and released at its end. FTDI's D2XX driver, loaded at run time by its
// platform name, comes first; where it does not load, the FTDI serial ports of the kernel's
// driver stand in (Linux), and a named serial port goes to them directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/access_report.h"
#include "link/d2xx_library.h"
#include "link/device.h"
#include "link/serial_port.h"

namespace tolvex {

// Binds the D2XX driver: load and resolve. Tests bind an in-process driver through it.
using D2xxBinder = std::function<D2xxBindResult(D2xxBinding&)>;

struct AccessOptions {
    D2xxBinder bind;                    // empty: the platform's library through the system loader
    SerialPortPlaces serialPorts = {};  // where the serial layer looks for FTDI ports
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

// What OpenDeviceAccess chose, or why it failed, for a front end's diagnostics.
using AccessReporter = std::function<void(AccessResult result, const AccessReport& report)>;

// The DeviceAccess an update takes (UpdateOptions::access): OpenDeviceAccess with `options`,
// called on the update's thread as its first stage, each outcome told to `report` (if any).
DeviceAccess MakeDeviceAccess(AccessOptions options, AccessReporter report = {});

}  // namespace tolvex
