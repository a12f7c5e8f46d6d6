// Finding and opening the hardware's device, whatever access layer carries it: a device
// opener lists the FTDI devices it can reach and turns one of them into a ByteLink. The
// update sequence and the front ends see only these types, never a driver's own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/byte_link.h"

namespace tolvex {

// One device as an access layer lists it.
struct DeviceInfo {
    std::uint32_t index = 0;                // its place in the list; 0 is the first device
    std::optional<std::uint32_t> location;  // the D2XX location id, where there is one
    std::string serialNumber;               // empty when unknown
    std::string description;                // empty when unknown
    std::string port;                       // the serial port's path, for a port-based layer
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

// The FTDI chip passes a reply shorter than one USB packet on to the PC only when its latency
// timer runs out (16 ms from the factory), and every block's one-byte acknowledgement waits
// for it. A lower value speeds the transfer up; the chip keeps whatever value it was given
// until it is unplugged, and other programs on the PC rely on theirs.
enum class LatencyTimerUse {
    LeaveAlone,  // no latency call at all
    Lower,       // after connecting, read the value and set 1 ms, else 2 ms; put the value
                 // read back before the device is closed
};

// The latency values tried, lowest first: 1 ms is accepted by newer chips only, 2 ms by every
// chip that has the timer.
inline constexpr std::array<std::uint8_t, 2> kLowLatencyMs = {1, 2};

// What connecting did with the latency timer, for diagnostics. Never a reason to fail.
struct LatencyReport {
    enum class Outcome {
        LeftAlone,      // LatencyTimerUse::LeaveAlone
        NotOffered,     // the access layer has no latency timer to set
        ReadFailed,     // reading it failed (`status`) or gave 0 ms; nothing was set
        AlreadyLowest,  // the timer already was as low as it goes
        Refused,        // every lower value was refused (`status` of the last attempt)
        Lowered,        // now `usedMs`; `stockMs` is put back before the device is closed
    };
    Outcome outcome = Outcome::LeftAlone;
    std::uint8_t stockMs = 0;  // the value read; 0 when not read
    std::uint8_t usedMs = 0;   // the value the update runs with; 0 when unknown
    std::uint32_t status = 0;  // the access layer's status code for ReadFailed and Refused
};

// How an access layer reads and sets the chip's latency timer; each returns the layer's status
// code, 0 when done.
struct LatencyTimerCalls {
    std::function<std::uint32_t(std::uint8_t& ms)> read;
    std::function<std::uint32_t(std::uint8_t ms)> set;
};

// The lowering every access layer does: read the timer, then set the lowest of kLowLatencyMs
// below it that the chip takes. Without the value read nothing is set, since it could not be
// put back. On Outcome::Lowered the caller must set `stockMs` back before the device closes.
LatencyReport LowerLatencyTimer(const LatencyTimerCalls& calls);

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
