// FTDI's D2XX driver as a device opener: it holds the bound driver library for as long as it
// lives, lists the devices the driver reports and opens one as a D2xxLink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/d2xx_library.h"
#include "link/device.h"

namespace tolvex {

class D2xxDeviceOpener final : public DeviceOpener {
  public:
    // `binding`: a driver bound with every required entry point.
    explicit D2xxDeviceOpener(D2xxBinding binding) : binding_(std::move(binding)) {}

    std::string Describe() const override;
    bool ListDevices(std::vector<DeviceInfo>& out) override;
    std::unique_ptr<ByteLink> Open(const DeviceSelector& which, LatencyTimerUse latency,
                                   OpenReport& report) override;

  private:
    D2xxBinding binding_;
};

}  // namespace tolvex
