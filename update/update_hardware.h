// The whole update, from a file path to verified hardware.
#pragma once

#include <functional>
#include <string>

#include "link/device.h"
#include "link/device_access.h"
#include "update/front_end.h"
#include "update/progress.h"

namespace tolvex {

struct UpdateOptions {
    // Binds the driver (load + resolve). Empty: the platform's driver library through the
    // system loader (BindD2xx). Tests bind an in-process driver here.
    D2xxBinder bindDriver;
    // The device to update. Default: the first listed device. A serial port's path
    // (Kind::Port) goes to the serial layer without loading the driver.
    DeviceSelector device;
    // Where the serial layer looks for FTDI ports when the driver does not load (Linux).
    SerialPortPlaces serialPorts;
    // Empty: MonotonicMilliseconds.
    MillisecondClock clock;
    // Lower: the chip's latency timer runs at 1 or 2 ms for the update and is put back before
    // the device is closed, which roughly halves the transfer time. LeaveAlone: no latency
    // call at all (the command line's --stock-latency, for comparison and troubleshooting).
    LatencyTimerUse latencyTimer = LatencyTimerUse::Lower;
};

// Runs the update sequence on the calling thread (the update worker) and blocks it for the
// whole update, including while an error box is open. Every failure shows exactly one error
// box through `frontEnd`, after hiding the labels; every exit releases the link, the file
// and the library. Does not show the success box: that is the caller's.
UpdateResult UpdateHardware(const std::string& path, UpdateFrontEnd& frontEnd,
                            const UpdateOptions& options = {});

}  // namespace tolvex
