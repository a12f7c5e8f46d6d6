#include "cli/device_list.h"

#include <algorithm>
#include <memory>

#include "cli/exit_codes.h"
#include "cli/run_events.h"
#include "link/d2xx_library.h"
#include "link/device_access.h"

namespace tolvex::cli {

namespace {

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

}  // namespace

int ListDevicesForRun(const CliOptions& options, const CliSystem& system,
                      std::vector<DeviceInfo>& devices) {
    std::ostream& err = *system.err;
    const auto diagnostic = [&](const std::string& text) {
        if (options.verbose) {
            err << kProgramPrefix << text << '\n';
        }
    };
    std::unique_ptr<DeviceOpener> access;
    AccessReport report;
    const AccessResult reached = OpenDeviceAccess(DeviceSelector{}, system.access, access, report);
    if (reached != AccessResult::Ok) {
        const UpdateResult result = reached == AccessResult::DriverNotFound
                                        ? UpdateResult::DriverNotFound
                                        : UpdateResult::DriverInterface;
        diagnostic("driver: " +
                   (report.detail.empty() ? std::string("(no detail)") : report.detail));
        if (result == UpdateResult::DriverNotFound && !system.hints.driverNotFound.empty()) {
            diagnostic(system.hints.driverNotFound);
        }
        err << UpdateMessage(result) << '\n';
        return ExitCodeFor(result);
    }
    diagnostic("listing through " + access->Describe());
    if (!access->ListDevices(devices) || devices.empty()) {
        devices.clear();
        err << kProgramPrefix << "no FTDI device is listed\n";
        if (!system.hints.noDevice.empty()) {
            diagnostic(system.hints.noDevice);
        }
        err << UpdateMessage(UpdateResult::ConnectFailed) << '\n';
        return kExitConnectFailed;
    }
    return kExitOk;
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
                   std::vector<DeviceInfo>& chosen, std::string& error, int& code) {
    chosen.clear();
    if (options.all) {
        chosen = listed;
        return true;
    }
    std::vector<std::string> namedBy;  // the ID that chose each device, for a duplicate
    for (const DeviceSelector& selector : options.devices) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const DeviceInfo& d) { return selector.Matches(d); });
        if (found == listed.end()) {
            error = std::string(kProgramPrefix) + "no listed device is " + selector.Describe() +
                    "; 'tolvex-flash --list' shows the devices. Nothing was opened.";
            code = kExitConnectFailed;
            chosen.clear();
            return false;
        }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (chosen[i].index == found->index) {
                error = std::string(kProgramPrefix) + namedBy[i] + " and " + selector.Describe() +
                        " are the same device (" + DeviceLabel(*found) +
                        "); name each device once. Nothing was opened.";
                code = kExitUsage;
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
    std::vector<std::string> args = {"--json", "--device"};
    // The location and the serial number stay with the device whatever else is plugged in
    // meanwhile; the index may not.
    if (device.location) {
        args.push_back(LocationText(*device.location));
    } else if (!device.serialNumber.empty() && device.serialNumber[0] != '#' &&
               device.serialNumber.rfind("0x", 0) != 0) {
        args.push_back(device.serialNumber);
    } else {
        args.push_back("#" + std::to_string(device.index));
    }
    args.push_back("--checked-file");
    args.push_back(FileCheckText(checked));
    if (options.verbose) {
        args.push_back("-v");
    }
    if (options.stockLatency) {
        args.push_back("--stock-latency");
    }
    args.push_back("--");
    args.push_back(options.file);
    return args;
}

}  // namespace tolvex::cli
