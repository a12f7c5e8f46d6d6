#include "cli/run_events.h"

#include <algorithm>
#include <array>

#include "cli/exit_codes.h"
#include "cli/json_text.h"

namespace tolvex::cli {

namespace {

using json = Json;

constexpr std::array kKindNames = {
    std::pair{RunEventKind::Stage, "stage"},
    std::pair{RunEventKind::Status, "status"},
    std::pair{RunEventKind::Estimate, "estimate"},
    std::pair{RunEventKind::Progress, "progress"},
    std::pair{RunEventKind::Diagnostic, "diagnostic"},
    std::pair{RunEventKind::Message, "message"},
    std::pair{RunEventKind::Error, "error"},
    std::pair{RunEventKind::Result, "result"},
    std::pair{RunEventKind::DeviceArrived, "device-arrived"},
    std::pair{RunEventKind::DeviceLeft, "device-left"},
};

constexpr std::array kStages = {
    UpdateStage::BindDriver, UpdateStage::CheckFile, UpdateStage::Connect, UpdateStage::Identify,
    UpdateStage::Erase,      UpdateStage::Transmit,  UpdateStage::Verify,  UpdateStage::Close,
};

// Lenient readers: a field of another type reads as absent instead of throwing.
std::optional<std::string> Text(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

template <typename T>
bool Number(const json& object, const char* key, T& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    out = it->get<T>();
    return true;
}

}  // namespace

std::string LocationText(std::uint32_t location) {
    // As --device takes it: the selector's own way of writing a location.
    return DeviceSelector{DeviceSelector::Kind::Location, location, {}}.Describe();
}

std::string FormatRunEvent(const RunEvent& event) {
    json object;
    for (const auto& [kind, name] : kKindNames) {
        if (kind == event.kind) {
            object["event"] = name;
        }
    }
    object["device"] = DeviceJson(event.device);
    object["stage"] =
        event.stage ? json(std::string(UpdateStageName(*event.stage))) : json(nullptr);
    object["bytes"] = event.bytes;
    // Milliseconds are all the clock gives.
    object["seconds"] =
        static_cast<double>(static_cast<std::int64_t>(event.seconds * 1000.0 + 0.5)) / 1000.0;
    switch (event.kind) {
        case RunEventKind::Progress:
            object["blocks"] = event.blocks;
            object["total_blocks"] = event.totalBlocks;
            object["retries"] = event.retries;
            break;
        case RunEventKind::Result:
            object["result"] =
                std::string(event.outcome.empty() ? UpdateResultName(event.result) : event.outcome);
            object["code"] = event.code;
            object["message"] = event.text;
            object["sha256"] = TextOrNull(event.sha256);
            if (!event.logError.empty()) {
                object["log_error"] = event.logError;
            }
            break;
        case RunEventKind::Stage:
        case RunEventKind::DeviceArrived:
        case RunEventKind::DeviceLeft:
            break;
        default:
            object["text"] = event.text;
            break;
    }
    return DumpJson(object);
}

bool ParseRunEvent(std::string_view line, RunEvent& out) {
    const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return false;
    }
    RunEvent event;
    const std::optional<std::string> kind = Text(object, "event");
    bool known = false;
    for (const auto& [value, name] : kKindNames) {
        if (kind && *kind == name) {
            event.kind = value;
            known = true;
        }
    }
    if (!known) {
        return false;
    }
    if (const auto device = object.find("device"); device != object.end() && device->is_object()) {
        DeviceSelector location;
        std::string ignored;
        if (const auto text = Text(*device, "location");
            text && ParseDeviceSelector(*text, location, ignored) &&
            location.kind == DeviceSelector::Kind::Location) {
            event.device.location = location.number;
        }
        event.device.serialNumber = Text(*device, "serial").value_or("");
        event.device.port = Text(*device, "port").value_or("");
        event.device.usbPath = Text(*device, "usb_path").value_or("");
    }
    const std::optional<std::string> stage = Text(object, "stage");
    event.stage.reset();
    for (const UpdateStage value : kStages) {
        if (stage && *stage == UpdateStageName(value)) {
            event.stage = value;
        }
    }
    Number(object, "bytes", event.bytes);
    Number(object, "seconds", event.seconds);
    switch (event.kind) {
        case RunEventKind::Progress:
            Number(object, "blocks", event.blocks);
            Number(object, "total_blocks", event.totalBlocks);
            Number(object, "retries", event.retries);
            break;
        case RunEventKind::Result: {
            const std::optional<std::string> name = Text(object, "result");
            const std::optional<UpdateResult> result =
                name ? UpdateResultNamed(*name) : std::nullopt;
            const auto outcome =
                std::find(kProgramOutcomes.begin(), kProgramOutcomes.end(), name.value_or(""));
            if ((!result && outcome == kProgramOutcomes.end()) ||
                !Number(object, "code", event.code)) {
                return false;
            }
            if (result) {
                event.result = *result;
            } else {
                event.outcome = *outcome;
            }
            event.text = Text(object, "message").value_or("");
            event.sha256 = Text(object, "sha256").value_or("");
            event.logError = Text(object, "log_error").value_or("");
            break;
        }
        case RunEventKind::Stage:
        case RunEventKind::DeviceArrived:
        case RunEventKind::DeviceLeft:
            break;
        default:
            event.text = Text(object, "text").value_or("");
            break;
    }
    out = std::move(event);
    return true;
}

std::string FormatDeviceJson(const DeviceInfo& device) {
    json object = {{"index", device.index}};
    object.update(DeviceJson(device));
    object["description"] = TextOrNull(device.description);
    return DumpJson(object);
}

}  // namespace tolvex::cli
