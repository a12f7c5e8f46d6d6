// How an update reaches its devices: the access layer is chosen and made ready at the start of
// every update, and released at its end. Today that is FTDI's D2XX driver, loaded at run time
// by its platform name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/d2xx_library.h"
#include "link/device.h"

namespace tolvex {

enum class AccessResult {
    Ok,
    DriverNotFound,   // the driver library could not be loaded
    DriverInterface,  // it loaded, but a required entry point is missing
};

// Binds the D2XX driver: load and resolve. Tests bind an in-process driver through it.
using D2xxBinder = std::function<D2xxBindResult(D2xxBinding&)>;

// Makes the devices reachable for an update that will open `which`: binds the driver through
// `bind` (empty: the platform's library through the system loader, BindD2xx). On success `out`
// is the device opener (holding the library) and `detail` says what was loaded; on failure
// `out` is empty, nothing stays loaded, and `detail` is the loader's text or the missing name.
AccessResult OpenDeviceAccess(const DeviceSelector& which, const D2xxBinder& bind,
                              std::unique_ptr<DeviceOpener>& out, std::string& detail);

}  // namespace tolvex
