#include "cli/json_text.h"

#include "cli/run_events.h"

namespace tolvex::cli {

std::string DumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json DeviceJson(const DeviceInfo& device) {
    Json object = {
        {"location", device.location ? Json(LocationText(*device.location)) : Json(nullptr)},
        {"serial", TextOrNull(device.serialNumber)},
    };
    if (!device.port.empty()) {
        object["port"] = device.port;
    }
    if (!device.usbPath.empty()) {
        object["usb_path"] = device.usbPath;
    }
    return object;
}

}  // namespace tolvex::cli
