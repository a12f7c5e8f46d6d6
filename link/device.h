// Finding and opening the hardware's device, whatever access layer carries it: a device
// opener lists the FTDI devices it can reach and turns one of them into a ByteLink. The
// update sequence and the front ends see only these types, never a driver's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/byte_link.h"
#include "link/latency_timer.h"

namespace tolvex {

// One device as an access layer lists it.
struct DeviceInfo {
    std::uint32_t index = 0;                // its place in the list; 0 is the first device
    std::optional<std::uint32_t> location;  // the D2XX location id, where there is one
    std::string serialNumber;               // empty when unknown
    std::string description;                // empty when unknown
    std::string port;                       // the serial port's path, for a port-based layer
    // A port-based layer's place of the port on the USB bus: its USB interface ("1-1.4:1.0",
    // the USB device's path and the interface), which stays with the socket the device is
    // plugged into, as a location id does. Empty when unknown.
    std::string usbPath;
};

// Which device an update uses. The default is the first listed device.
struct DeviceSelector {
    enum class Kind {
        First,     // the first listed device
        Index,     // "#N": the device listed at index N
        Location,  // "0x2111": the device with this location id
        Serial,    // anything else: the device with this serial number
        Port,      // a serial port's path (a port-based access layer only)
    };
    Kind kind = Kind::First;
    std::uint32_t number = 0;  // Index, Location
    std::string text;          // Serial, Port

    // How the user wrote it: "#2", "0x2111", "FT12AB34", "/dev/ttyUSB0"; "first device".
    std::string Describe() const;
    bool Matches(const DeviceInfo& device) const;
};

// "#N", a location id in hex ("0x2111"), or a serial number. False with `error` for an empty
// text or a malformed index or location.
bool ParseDeviceSelector(std::string_view text, DeviceSelector& out, std::string& error);
// A serial port's path as the selector of the device on it (--port). False with `error` for
// an empty path.
bool ParsePortSelector(std::string_view path, DeviceSelector& out, std::string& error);

// Why a device did not open, for diagnostics and hints; the user's message is always
// "Unable to connect to the hardware!".
enum class OpenFailure {
    None,
    NoDevice,      // no device could be listed (none attached, or listing failed)
    NotFound,      // devices are there, but none matches the selector
    OpenRefused,   // the device is there but did not open (held by another program, no rights)
    Busy,          // it is held by another program, where the layer can tell
    NoPermission,  // the user may not open it, where the layer can tell
    SetupFailed,   // it opened, but the line could not be set up; it was closed again
};

struct OpenReport {
    OpenFailure failure = OpenFailure::None;
    std::string step;    // the call that failed ("FT_W32_SetupComm", "open"), when known
    std::string detail;  // the system's own words, when it gave any
    DeviceInfo device;   // the device chosen, once known
    LatencyReport latency;
    std::string group = {};  // NoPermission: the group that may open the device, if known
};

class DeviceOpener {
  public:
    virtual ~DeviceOpener() = default;
    DeviceOpener() = default;
    DeviceOpener(const DeviceOpener&) = delete;
    DeviceOpener& operator=(const DeviceOpener&) = delete;

    // What reaches the devices, for diagnostics: the driver's path, "serial ports".
    virtual std::string Describe() const = 0;
    // Every device this layer reaches, in its stable order. False when listing itself failed.
    virtual bool ListDevices(std::vector<DeviceInfo>& out) = 0;
    // Opens the chosen device with the bootloader's line settings. Null on failure, with
    // nothing left open and `report` saying why. A link returned must be closed or destroyed
    // before its opener (which may hold the driver library).
    virtual std::unique_ptr<ByteLink> Open(const DeviceSelector& which, LatencyTimerUse latency,
                                           OpenReport& report) = 0;
};

// Whether the devices could be made reachable. The update reports the failures as
// "FTD2XX.DLL not found" and "Error interfacing FTD2XX.DLL", whatever layer was tried.
enum class AccessResult {
    Ok,
    DriverNotFound,   // the driver library could not be loaded (and no serial port stands in)
    DriverInterface,  // it loaded, but a required entry point is missing
};

// How an update reaches its devices: makes an access layer ready for an update that will open
// `which` and puts its opener in `out` (which may hold a driver library; the update owns it
// to its end), or fails with `out` empty. Its caller chooses the layer and binds it
// (MakeDeviceAccess in link/device_access.h); the update only calls it, as its first stage.
using DeviceAccess =
    std::function<AccessResult(const DeviceSelector& which, std::unique_ptr<DeviceOpener>& out)>;

}  // namespace tolvex
