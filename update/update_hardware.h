// The whole update, from a file path to verified hardware.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "link/device.h"
#include "update/front_end.h"
#include "update/progress.h"

namespace tolvex {

struct UpdateOptions {
    // How the update reaches the devices: the caller chooses and binds the access layer
    // (MakeDeviceAccess in link/device_access.h: FTDI's driver, else the serial ports; tests
    // give an in-process driver), and the update calls it once, as its first stage. Empty:
    // nothing reaches them, and the update ends with "FTD2XX.DLL not found".
    DeviceAccess access;
    // The device to update. Default: the first listed device. A
    // serial port's path (Kind::Port) goes to the serial layer without loading the driver.
    DeviceSelector device;
    // What a check of the file before this update found (several devices' parent checks it
    // once for all of them): the update then opens the file only to send it, refuses it if its
    // size or header changed meanwhile, and compares what it sent with the checked SHA-256.
    // Empty: the update checks the file itself.
    std::optional<FileCheck> checkedFile;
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
