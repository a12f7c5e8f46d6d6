#include "link/device_access.h"

#include <utility>
#include <vector>

#include "link/d2xx_device_opener.h"

namespace tolvex {

AccessResult OpenDeviceAccess(const DeviceSelector& which, const AccessOptions& options,
                              std::unique_ptr<DeviceOpener>& out, AccessReport& report) {
    out.reset();
    report = AccessReport{};
    std::unique_ptr<DeviceOpener> serial = MakeSerialDeviceOpener(options.serialPorts);
    if (which.kind == DeviceSelector::Kind::Port && serial) {
        report.layer = AccessLayer::SerialPorts;
        DeviceInfo named;
        named.port = which.text;
        report.device = named;
        out = std::move(serial);
        return AccessResult::Ok;
    }

    D2xxBinding binding;
    const D2xxBindResult bound = options.bind ? options.bind(binding) : BindD2xx(binding);
    report.detail = binding.detail;
    switch (bound) {
        case D2xxBindResult::Ok:
            out = std::make_unique<D2xxDeviceOpener>(std::move(binding));
            return AccessResult::Ok;
        case D2xxBindResult::MissingEntryPoint:
            return AccessResult::DriverInterface;  // `binding` releases the library on return
        case D2xxBindResult::NotFound:
            break;
    }
    // Without FTDI's library the kernel's driver has made the chips serial ports, if any.
    std::vector<DeviceInfo> ports;
    if (serial && serial->ListDevices(ports) && !ports.empty()) {
        report.layer = AccessLayer::SerialPorts;
        if (which.kind == DeviceSelector::Kind::First) {
            report.device = ports.front();
        }
        out = std::move(serial);
        return AccessResult::Ok;
    }
    return AccessResult::DriverNotFound;
}

AccessResult OpenDeviceAccess(const DeviceSelector& which, const D2xxBinder& bind,
                              std::unique_ptr<DeviceOpener>& out, std::string& detail) {
    AccessOptions options;
    options.bind = bind;
    AccessReport report;
    const AccessResult result = OpenDeviceAccess(which, options, out, report);
    detail = report.detail;
    return result;
}

DeviceAccess MakeDeviceAccess(AccessOptions options, AccessReporter report) {
    return [options = std::move(options), report = std::move(report)](
               const DeviceSelector& which, std::unique_ptr<DeviceOpener>& out) {
        AccessReport reached;
        const AccessResult result = OpenDeviceAccess(which, options, out, reached);
        if (report) {
            report(result, reached);
        }
        return result;
    };
}

}  // namespace tolvex
