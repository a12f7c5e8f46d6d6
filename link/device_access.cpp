#include "link/device_access.h"

#include "link/d2xx_device_opener.h"

namespace tolvex {

AccessResult OpenDeviceAccess(const DeviceSelector& /*which*/, const D2xxBinder& bind,
                              std::unique_ptr<DeviceOpener>& out, std::string& detail) {
    out.reset();
    D2xxBinding binding;
    const D2xxBindResult bound = bind ? bind(binding) : BindD2xx(binding);
    detail = binding.detail;
    switch (bound) {
        case D2xxBindResult::Ok:
            out = std::make_unique<D2xxDeviceOpener>(std::move(binding));
            return AccessResult::Ok;
        case D2xxBindResult::NotFound:
            return AccessResult::DriverNotFound;
        case D2xxBindResult::MissingEntryPoint:
            return AccessResult::DriverInterface;  // `binding` releases the library on return
    }
    return AccessResult::DriverNotFound;
}

}  // namespace tolvex
