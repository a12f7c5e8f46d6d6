// What the window takes from its command line: the update file, and where the system has the
// serial access layer (Linux), `--port PATH` for the serial port to update through.
#pragma once

#include <QString>
#include <QStringList>

#include "link/device.h"

namespace tolvex::app {

struct WindowArguments {
    QString fileName;       // the update file; empty when none was given
    DeviceSelector device;  // the port named by --port, else the first device
};

// `arguments` as QCoreApplication::arguments() has them, the program first. The file is the
// first argument that is not --port or its path ("--port PATH" or "--port=PATH"). Without a
// serial layer the first argument is the file, whatever it says.
WindowArguments ParseWindowArguments(const QStringList& arguments);

}  // namespace tolvex::app
