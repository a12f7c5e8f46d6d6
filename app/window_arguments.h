// What the window takes from its command line: the update file, and where the system has the
// serial access layer (Linux), `--port PATH` for the serial port to update through. Shared by
// both views; each hands over its own wide-character argument list.
#pragma once

#include <string>
#include <vector>

#include "link/device.h"

namespace tolvex::app {

struct WindowArguments {
    std::u16string fileName;  // the update file; empty when none was given
    DeviceSelector device;    // the port named by --port, else the first device
};

// `arguments` without the program's name. Without a serial layer the first argument is the
// file, whatever it says. With one, the file is the first argument that is not --port or its
// path ("--port PATH" or "--port=PATH").
WindowArguments ParseWindowArguments(const std::vector<std::u16string>& arguments,
                                     bool serialPorts);

}  // namespace tolvex::app
