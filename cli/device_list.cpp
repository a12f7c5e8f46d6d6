#include "cli/device_list.h"

#include <algorithm>
#include <memory>

#include "cli/exit_codes.h"
#include "cli/run_events.h"
#include "link/d2xx_library.h"
#include "link/device_access.h"
#include "link/serial_port.h"
#include "updatefile/update_file.h"

namespace tolvex::cli {

namespace {

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Ends a run before any update with `result` at `stage`: its code, and its message after
// what `end` already says. Returns false, for the caller to return.
bool EndWith(EarlyEnd& end, UpdateResult result, UpdateStage stage) {
    end.code = ExitCodeFor(result);
    end.result = result;
    end.stage = stage;
    end.message = std::string(UpdateMessage(result));
    end.text += end.message + '\n';
    return false;
}

}  // namespace

bool OpenAccessForRun(const CliOptions& options, const CliSystem& system, bool withoutPorts,
                      std::unique_ptr<DeviceOpener>& access, EarlyEnd& end) {
    end = EarlyEnd{};
    access.reset();
    AccessReport report;
    AccessResult reached = OpenDeviceAccess(DeviceSelector{}, system.access, access, report);
    if (reached == AccessResult::DriverNotFound && withoutPorts && SerialPortLayerAvailable()) {
        access = MakeSerialDeviceOpener(system.access.serialPorts);
        reached = access ? AccessResult::Ok : reached;
    }
    if (reached == AccessResult::Ok) {
        if (options.verbose) {
            *system.err << kProgramPrefix << "listing through " << access->Describe() << '\n';
        }
        return true;
    }
    const UpdateResult result = reached == AccessResult::DriverNotFound
                                    ? UpdateResult::DriverNotFound
                                    : UpdateResult::DriverInterface;
    if (options.verbose) {
        end.text += std::string(kProgramPrefix) + "driver: " +
                    (report.detail.empty() ? std::string("(no detail)") : report.detail) + '\n';
        if (result == UpdateResult::DriverNotFound && !system.hints.driverNotFound.empty()) {
            end.text += std::string(kProgramPrefix) + system.hints.driverNotFound + '\n';
        }
    }
    return EndWith(end, result, UpdateStage::BindDriver);
}

bool ListDevicesForRun(const CliOptions& options, const CliSystem& system,
                       std::vector<DeviceInfo>& devices, EarlyEnd& end) {
    devices.clear();
    std::unique_ptr<DeviceOpener> access;
    if (!OpenAccessForRun(options, system, false, access, end)) {
        return false;
    }
    if (!access->ListDevices(devices) || devices.empty()) {
        devices.clear();
        const std::string none = std::string(kProgramPrefix) + "no FTDI device is listed";
        end.notes.push_back(none);
        end.text += none + '\n';
        if (options.verbose && !system.hints.noDevice.empty()) {
            end.text += std::string(kProgramPrefix) + system.hints.noDevice + '\n';
        }
        return EndWith(end, UpdateResult::ConnectFailed, UpdateStage::Connect);
    }
    return true;
}

bool CheckFileForRun(const CliOptions& options, FileCheck& checked, EarlyEnd& end) {
    end = EarlyEnd{};
    FileRejection why = FileRejection::None;
    if (CheckUpdateFile(options.file, checked, &why)) {
        return true;
    }
    if (options.verbose) {
        end.text = std::string(kProgramPrefix) + std::string(FileRejectionText(why)) + '\n';
    }
    return EndWith(end, UpdateResult::FileNotReadable, UpdateStage::CheckFile);
}

std::string Padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

std::vector<std::string> DeviceListLines(const std::vector<DeviceInfo>& devices) {
    std::size_t indexWidth = 0;
    std::size_t locationWidth = 0;
    std::size_t serialWidth = 0;
    for (const DeviceInfo& device : devices) {
        indexWidth = std::max(indexWidth, std::to_string(device.index).size() + 1);
        locationWidth =
            std::max(locationWidth,
                     device.location ? LocationText(*device.location).size() : std::size_t{1});
        serialWidth = std::max(serialWidth, OrDash(device.serialNumber).size());
    }
    std::vector<std::string> lines;
    for (const DeviceInfo& device : devices) {
        std::string line =
            Padded("#" + std::to_string(device.index), indexWidth) + "  " +
            Padded(device.location ? LocationText(*device.location) : "-", locationWidth) + "  " +
            Padded(OrDash(device.serialNumber), serialWidth) + "  " + OrDash(device.description);
        if (!device.port.empty()) {
            line += "  " + device.port;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string DeviceLabel(const DeviceInfo& device) {
    if (device.location) {
        return LocationText(*device.location);
    }
    if (!device.serialNumber.empty()) {
        return device.serialNumber;
    }
    if (!device.port.empty()) {
        return device.port;
    }
    return "#" + std::to_string(device.index);
}

bool ChooseDevices(const std::vector<DeviceInfo>& listed, const CliOptions& options,
                   std::vector<DeviceInfo>& chosen, EarlyEnd& end) {
    chosen.clear();
    end = EarlyEnd{};
    if (options.all) {
        chosen = listed;
        return true;
    }
    std::vector<std::string> namedBy;  // the ID that chose each device, for a duplicate
    for (const DeviceSelector& selector : options.devices) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const DeviceInfo& d) { return selector.Matches(d); });
        if (found == listed.end()) {
            const std::string said = std::string(kProgramPrefix) + "no listed device is " +
                                     selector.Describe() +
                                     "; 'tolvex-flash --list' shows the devices. Nothing was "
                                     "opened.";
            end.code = kExitConnectFailed;
            end.result = UpdateResult::ConnectFailed;
            end.stage = UpdateStage::Connect;
            end.notes.push_back(said);
            end.message = std::string(UpdateMessage(end.result));
            end.text = said + '\n' + end.message + '\n';
            chosen.clear();
            return false;
        }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (chosen[i].index == found->index) {
                end.message = namedBy[i] + " and " + selector.Describe() +
                              " are the same device (" + DeviceLabel(*found) +
                              "); name each device once. Nothing was opened.";
                end.code = kExitUsage;
                end.outcome = kUsageErrorOutcome;
                end.text = std::string(kProgramPrefix) + end.message + '\n';
                chosen.clear();
                return false;
            }
        }
        chosen.push_back(*found);
        namedBy.push_back(selector.Describe());
    }
    return true;
}

std::vector<std::string> WorkerArguments(const DeviceInfo& device, const CliOptions& options,
                                         const FileCheck& checked) {
    std::vector<std::string> args = {"--json"};
    // The location, a serial port's path and the serial number stay with the device whatever
    // else is plugged in meanwhile; the index may not. A port names the one device on it, where
    // two boards may share a serial number.
    if (device.location) {
        args.insert(args.end(), {"--device", LocationText(*device.location)});
    } else if (!device.port.empty()) {
        args.insert(args.end(), {"--port", device.port});
    } else if (!device.serialNumber.empty() && device.serialNumber[0] != '#' &&
               device.serialNumber.rfind("0x", 0) != 0) {
        args.insert(args.end(), {"--device", device.serialNumber});
    } else {
        args.insert(args.end(), {"--device", "#" + std::to_string(device.index)});
    }
    args.push_back("--checked-file");
    args.push_back(FileCheckText(checked));
    // The parent holds the computer awake for all its workers (desktop::AwakeWhileWorking) and
    // gathers their lines (kWorkerGather).
    args.push_back("--worker");
    if (options.verbose) {
        args.push_back("-v");
    }
    if (options.stockLatency) {
        args.push_back("--stock-latency");
    }
    if (options.log) {
        // Each worker writes its device's record itself, before it reports its result.
        args.push_back("--log");
        args.push_back(*options.log);
    }
    args.push_back("--");
    args.push_back(options.file);
    return args;
}

}  // namespace tolvex::cli
