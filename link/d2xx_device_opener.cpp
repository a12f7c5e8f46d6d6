#include "link/d2xx_device_opener.h"

#include "link/d2xx_link.h"

namespace tolvex {

namespace {

OpenFailure FailureOf(ConnectStep step) {
    switch (step) {
        case ConnectStep::None:
            return OpenFailure::None;
        case ConnectStep::ListDevices:
            return OpenFailure::NoDevice;
        case ConnectStep::NoSuchDevice:
            return OpenFailure::NotFound;
        case ConnectStep::CreateFile:
            return OpenFailure::OpenRefused;
        case ConnectStep::SetupComm:
        case ConnectStep::GetCommState:
        case ConnectStep::SetCommState:
        case ConnectStep::SetCommMask:
            return OpenFailure::SetupFailed;
    }
    return OpenFailure::OpenRefused;
}

}  // namespace

std::string D2xxDeviceOpener::Describe() const {
    return "FTDI D2XX driver " +
           (binding_.detail.empty() ? std::string("(path unknown)") : binding_.detail);
}

bool D2xxDeviceOpener::ListDevices(std::vector<DeviceInfo>& out) {
    return ListD2xxDevices(binding_.entryPoints, out);
}

std::unique_ptr<ByteLink> D2xxDeviceOpener::Open(const DeviceSelector& which,
                                                 LatencyTimerUse latency, OpenReport& report) {
    report = OpenReport{};
    auto link = std::make_unique<D2xxLink>();
    const ConnectResult connected = ConnectHardware(binding_.entryPoints, *link, latency, which);
    report.device = connected.device;
    report.latency = connected.latency;
    if (!connected) {
        report.failure = FailureOf(connected.failedAt);
        report.step = std::string(ConnectStepName(connected.failedAt));
        return nullptr;
    }
    return link;
}

}  // namespace tolvex
