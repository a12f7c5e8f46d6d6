#include "link/d2xx_link.h"

#include <array>
#include <string>
#include <utility>

namespace tolvex {

D2xxLink::D2xxLink(D2xxLink&& other) noexcept
    : ft_(std::exchange(other.ft_, D2xxEntryPoints{})),
      handle_(std::exchange(other.handle_, D2xxInvalidHandle())),
      latencyToRestore_(std::exchange(other.latencyToRestore_, std::nullopt)),
      latencyInUseMs_(std::exchange(other.latencyInUseMs_, std::uint8_t{0})) {}

D2xxLink& D2xxLink::operator=(D2xxLink&& other) noexcept {
    if (this != &other) {
        Close();
        ft_ = std::exchange(other.ft_, D2xxEntryPoints{});
        handle_ = std::exchange(other.handle_, D2xxInvalidHandle());
        latencyToRestore_ = std::exchange(other.latencyToRestore_, std::nullopt);
        latencyInUseMs_ = std::exchange(other.latencyInUseMs_, std::uint8_t{0});
    }
    return *this;
}

bool D2xxLink::IsOpen() const {
    return ft_.FT_W32_CloseHandle != nullptr && handle_ != D2xxInvalidHandle();
}

bool D2xxLink::Close() {
    if (!IsOpen()) {
        return true;
    }
    // Forget the handle before the calls: whatever the driver answers, it is not closed twice.
    const D2xxHandle handle = std::exchange(handle_, D2xxInvalidHandle());
    const std::optional<std::uint8_t> latency = std::exchange(latencyToRestore_, std::nullopt);
    if (latency && ft_.FT_SetLatencyTimer != nullptr) {
        // The chip keeps the value until it is unplugged; put back what others expect. A
        // failure only leaves the chip faster than it was, so it is not the close's concern.
        ft_.FT_SetLatencyTimer(handle, *latency);
    }
    return ft_.FT_W32_CloseHandle(handle) != 0;
}

namespace {

// The line the bootloader speaks: 500000 baud, 8N1, no parity check, no XON/XOFF, and no
// null stripping (0x00 is an ordinary payload byte). Everything else stays as the driver had it.
void ConfigureLine(D2xxDcb& dcb) {
    dcb.baudRate = kLinkBaudRate;
    dcb.flags &= ~(kDcbParityCheck | kDcbOutX | kDcbInX | kDcbNullStrip);
    dcb.byteSize = 8;
    dcb.parity = kDcbNoParity;
    dcb.stopBits = kDcbOneStopBit;
}

// The overlapped pattern shared by reads and writes: nonzero means done; zero with "I/O
// pending" means wait for the same record; any other error is a failure. `transfer` is
// FT_W32_ReadFile or FT_W32_WriteFile.
template <typename TransferFn>
bool Transfer(const D2xxEntryPoints& ft, D2xxHandle handle, TransferFn transfer, void* buffer,
              std::uint32_t n, std::uint32_t& count) {
    count = 0;
    D2xxOverlapped overlapped{};  // fresh and zeroed for each transfer, no event
    D2xxDword done = 0;
    if (transfer(handle, buffer, n, &done, &overlapped) != 0) {
        count = done;
        return true;
    }
    if (ft.FT_W32_GetLastError(handle) != kD2xxIoPending) {
        return false;
    }
    done = 0;
    if (ft.FT_W32_GetOverlappedResult(handle, &overlapped, &done, 1) == 0) {
        return false;
    }
    count = done;
    return true;
}

// Reads the latency timer and sets the lowest value the chip accepts; the link puts the value
// read back when it closes. Nothing here can fail the connection.
LatencyReport LowerLatency(D2xxLink& link) {
    const D2xxEntryPoints& ft = link.Driver();
    if (ft.FT_GetLatencyTimer == nullptr || ft.FT_SetLatencyTimer == nullptr) {
        LatencyReport report;
        report.outcome = LatencyReport::Outcome::NotOffered;
        return report;
    }
    const D2xxHandle handle = link.Handle();
    const LatencyReport report =
        LowerLatencyTimer({[&](std::uint8_t& ms) { return ft.FT_GetLatencyTimer(handle, &ms); },
                           [&](std::uint8_t ms) { return ft.FT_SetLatencyTimer(handle, ms); }});
    if (report.outcome == LatencyReport::Outcome::Lowered) {
        link.RestoreLatencyOnClose(report.stockMs);
    }
    return report;
}

void* IndexArgument(std::uint32_t index) {
    return reinterpret_cast<void*>(std::uintptr_t{index});
}

// A text the driver writes into a buffer by index (serial number or description); empty when
// it refuses. The buffer is larger than either can be, and the end is forced.
std::string ListedText(const D2xxEntryPoints& ft, std::uint32_t index, D2xxDword what) {
    std::array<char, 256> text{};
    if (ft.FT_ListDevices(IndexArgument(index), text.data(), kD2xxListByIndex | what) != 0) {
        return {};
    }
    text.back() = '\0';
    return text.data();
}

// The chosen device's location id. A device chosen by its place needs no list (the first
// one is index 0): FT_ListDevices for that index alone gives it. Any other choice lists the
// devices and picks from the list.
ConnectStep FindDevice(const D2xxEntryPoints& ft, const DeviceSelector& which, DeviceInfo& chosen) {
    if (which.kind == DeviceSelector::Kind::First || which.kind == DeviceSelector::Kind::Index) {
        const std::uint32_t index = which.kind == DeviceSelector::Kind::Index ? which.number : 0u;
        D2xxDword locationId = 0;
        if (ft.FT_ListDevices(IndexArgument(index), &locationId,
                              kD2xxListByIndex | kD2xxOpenByLocation) != 0) {
            return index == 0 ? ConnectStep::ListDevices : ConnectStep::NoSuchDevice;
        }
        chosen = DeviceInfo{};
        chosen.index = index;
        chosen.location = locationId;
        return ConnectStep::None;
    }
    std::vector<DeviceInfo> devices;
    if (!ListD2xxDevices(ft, devices) || devices.empty()) {
        return ConnectStep::ListDevices;
    }
    for (const DeviceInfo& device : devices) {
        if (which.Matches(device) && device.location) {
            chosen = device;
            return ConnectStep::None;
        }
    }
    return ConnectStep::NoSuchDevice;
}

}  // namespace

std::string_view ConnectStepName(ConnectStep step) {
    switch (step) {
        case ConnectStep::None:
            return "none";
        case ConnectStep::ListDevices:
            return "FT_ListDevices";
        case ConnectStep::NoSuchDevice:
            return "no such device";
        case ConnectStep::CreateFile:
            return "FT_W32_CreateFile";
        case ConnectStep::SetupComm:
            return "FT_W32_SetupComm";
        case ConnectStep::GetCommState:
            return "FT_W32_GetCommState";
        case ConnectStep::SetCommState:
            return "FT_W32_SetCommState";
        case ConnectStep::SetCommMask:
            return "FT_W32_SetCommMask";
    }
    return "an unknown step";
}

bool ListD2xxDevices(const D2xxEntryPoints& ft, std::vector<DeviceInfo>& out) {
    out.clear();
    D2xxDword count = 0;
    if (ft.FT_ListDevices(&count, nullptr, kD2xxListNumberOnly) != 0) {
        return false;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        DeviceInfo device;
        device.index = index;
        D2xxDword locationId = 0;
        if (ft.FT_ListDevices(IndexArgument(index), &locationId,
                              kD2xxListByIndex | kD2xxOpenByLocation) == 0) {
            device.location = locationId;
        }
        device.serialNumber = ListedText(ft, index, kD2xxOpenBySerialNumber);
        device.description = ListedText(ft, index, kD2xxOpenByDescription);
        out.push_back(std::move(device));
    }
    return true;
}

ConnectResult ConnectHardware(const D2xxEntryPoints& ft, D2xxLink& link, LatencyTimerUse latency,
                              const DeviceSelector& which) {
    link.Close();
    ConnectResult result;
    const auto fail = [&result](ConnectStep step) {
        result.failedAt = step;
        return result;
    };

    if (const ConnectStep found = FindDevice(ft, which, result.device);
        found != ConnectStep::None) {
        return fail(found);
    }

    // Opened by location, the driver takes the location id itself in place of a name.
    const auto* name = reinterpret_cast<const char*>(std::uintptr_t{*result.device.location});
    const D2xxHandle handle = ft.FT_W32_CreateFile(
        name, kD2xxGenericRead | kD2xxGenericWrite, 0, nullptr, kD2xxOpenExisting,
        kD2xxFlagOverlapped | kD2xxAttributeNormal | kD2xxOpenByLocation, nullptr);
    if (handle == D2xxInvalidHandle()) {
        return fail(ConnectStep::CreateFile);
    }
    // From here on the handle is owned: any early return closes it exactly once.
    D2xxLink opened(ft, handle);

    if (ft.FT_W32_SetupComm(handle, kLinkReceiveQueue, kLinkTransmitQueue) == 0) {
        return fail(ConnectStep::SetupComm);
    }
    D2xxDcb dcb{};
    if (ft.FT_W32_GetCommState(handle, &dcb) == 0) {
        return fail(ConnectStep::GetCommState);
    }
    ConfigureLine(dcb);
    if (ft.FT_W32_SetCommState(handle, &dcb) == 0) {
        return fail(ConnectStep::SetCommState);
    }
    if (ft.FT_W32_SetCommMask(handle, 0) == 0) {
        return fail(ConnectStep::SetCommMask);
    }
    if (latency == LatencyTimerUse::Lower) {
        result.latency = LowerLatency(opened);
    }
    opened.NoteLatencyInUse(result.latency.usedMs);
    link = std::move(opened);
    return result;
}

bool D2xxLink::SetTimeouts(std::uint32_t readTotalMs, std::uint32_t writeTotalMs) {
    if (!IsOpen()) {
        return false;
    }
    D2xxTimeouts timeouts{0, 0, readTotalMs, 0, writeTotalMs};
    return ft_.FT_W32_SetCommTimeouts(handle_, &timeouts) != 0;
}

bool D2xxLink::Write(const std::uint8_t* bytes, std::uint32_t n) {
    if (!IsOpen()) {
        return false;
    }
    std::uint32_t count = 0;
    // The driver's prototype takes a non-const buffer but only reads from it.
    void* buffer = const_cast<std::uint8_t*>(bytes);
    return Transfer(ft_, handle_, ft_.FT_W32_WriteFile, buffer, n, count) && count == n;
}

LinkReadResult D2xxLink::Read(std::uint8_t* buffer, std::uint32_t n) {
    LinkReadResult result;
    if (!IsOpen()) {
        return result;
    }
    result.ok = Transfer(ft_, handle_, ft_.FT_W32_ReadFile, buffer, n, result.count);
    // A count beyond what was asked for cannot be true; callers index the buffer by it.
    if (result.count > n) {
        result = LinkReadResult{};
    }
    return result;
}

void D2xxLink::Purge() {
    if (IsOpen()) {
        ft_.FT_W32_PurgeComm(handle_, kD2xxPurgeTxClear | kD2xxPurgeRxClear);
    }
}

}  // namespace tolvex
