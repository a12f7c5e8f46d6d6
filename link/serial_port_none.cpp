// Systems without the serial access layer (Windows): FTDI's driver is the only way to the
// chips there, so nothing is listed and no opener is made.
#include "link/serial_port.h"

namespace tolvex {

bool SerialPortLayerAvailable() {
    return false;
}

bool ListSerialPorts(const SerialPortPlaces& /*places*/, std::vector<DeviceInfo>& out) {
    out.clear();
    return false;
}

std::unique_ptr<DeviceOpener> MakeSerialDeviceOpener(const SerialPortPlaces& /*places*/) {
    return nullptr;
}

}  // namespace tolvex
