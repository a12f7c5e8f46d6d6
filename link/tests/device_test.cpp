// Choosing a device: the selector's forms, listing through the driver, and opening the chosen
// device through the D2XX device opener.
#include "link/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/d2xx_device_opener.h"
#include "link/d2xx_link.h"
#include "link/tests/fake_d2xx.h"

namespace tolvex {
namespace {

using testing::FakeD2xx;

struct SelectorCase {
    const char* name;
    const char* text;
    bool ok;
    DeviceSelector::Kind kind;
    std::uint32_t number;
    const char* serial;
};

class SelectorParsing : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorParsing, ReadsEachForm) {
    const SelectorCase& c = GetParam();
    DeviceSelector selector;
    std::string error;
    ASSERT_EQ(ParseDeviceSelector(c.text, selector, error), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(selector.kind, DeviceSelector::Kind::First);  // untouched
        return;
    }
    EXPECT_EQ(selector.kind, c.kind);
    EXPECT_EQ(selector.number, c.number);
    EXPECT_EQ(selector.text, c.serial);
    // Written back the way the user wrote it (hex in upper case).
    DeviceSelector again;
    ASSERT_TRUE(ParseDeviceSelector(selector.Describe(), again, error));
    EXPECT_EQ(again.kind, selector.kind);
    EXPECT_EQ(again.number, selector.number);
}

using Kind = DeviceSelector::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectorParsing,
    ::testing::Values(SelectorCase{"Index", "#2", true, Kind::Index, 2, ""},
                      SelectorCase{"IndexZero", "#0", true, Kind::Index, 0, ""},
                      SelectorCase{"Location", "0x2111", true, Kind::Location, 0x2111, ""},
                      SelectorCase{"LocationUpper", "0XABCD", true, Kind::Location, 0xABCD, ""},
                      SelectorCase{"Serial", "FT12AB34", true, Kind::Serial, 0, "FT12AB34"},
                      SelectorCase{"SerialThatLooksNumeric", "1234", true, Kind::Serial, 0, "1234"},
                      SelectorCase{"Empty", "", false, Kind::First, 0, ""},
                      SelectorCase{"IndexWithoutNumber", "#", false, Kind::First, 0, ""},
                      SelectorCase{"IndexNotANumber", "#x", false, Kind::First, 0, ""},
                      SelectorCase{"NegativeIndex", "#-1", false, Kind::First, 0, ""},
                      SelectorCase{"LocationNotHex", "0xZZ", false, Kind::First, 0, ""},
                      SelectorCase{"LocationTooWide", "0x123456789", false, Kind::First, 0, ""}),
    [](const ::testing::TestParamInfo<SelectorCase>& param) { return param.param.name; });

class ChoosingADevice : public ::testing::Test {
  protected:
    void SetUp() override { fake.SetDevices({0x2111, 0x2211, 0x2311}); }

    FakeD2xx& fake = FakeD2xx::Reset();
    const D2xxEntryPoints& ft = FakeD2xx::Table();
};

TEST_F(ChoosingADevice, ListsEveryDeviceWithItsIds) {
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(ListD2xxDevices(ft, devices));
    ASSERT_EQ(devices.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i].index, i);
        EXPECT_EQ(devices[i].location, 0x2111u + 0x100u * i);
        EXPECT_EQ(devices[i].serialNumber, FakeD2xx::SerialNumberOf(i));
        EXPECT_EQ(devices[i].description, "Fake device " + std::to_string(i));
    }
    // Listing opens nothing.
    EXPECT_EQ(fake.CountCalls("FT_W32_CreateFile"), 0);
}

TEST_F(ChoosingADevice, AListThatFailsIsReported) {
    fake.FailCall("FT_ListDevices", 0, 18);
    std::vector<DeviceInfo> devices{DeviceInfo{}};
    EXPECT_FALSE(ListD2xxDevices(ft, devices));
    EXPECT_TRUE(devices.empty());
}

struct ChoiceCase {
    const char* name;
    const char* id;
    std::uint32_t location;  // 0: no device matches
};

class DeviceChoice : public ChoosingADevice, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DeviceChoice, OpensExactlyTheChosenDeviceOrNothing) {
    const ChoiceCase& c = GetParam();
    DeviceSelector selector;
    std::string error;
    ASSERT_TRUE(ParseDeviceSelector(c.id, selector, error)) << error;
    D2xxLink link;
    const ConnectResult connected =
        ConnectHardware(ft, link, LatencyTimerUse::LeaveAlone, selector);
    if (c.location == 0) {
        EXPECT_FALSE(connected);
        EXPECT_EQ(connected.failedAt, ConnectStep::NoSuchDevice);
        EXPECT_EQ(fake.CountCalls("FT_W32_CreateFile"), 0);
        return;
    }
    ASSERT_TRUE(connected);
    ASSERT_EQ(fake.OpenedHandles().size(), 1u);
    EXPECT_EQ(fake.LocationOf(link.Handle()), c.location);
    EXPECT_EQ(connected.device.location, c.location);
    // Every listing call asks by index or for the count; the opening is by location.
    for (const auto& call : fake.CallsOf("FT_ListDevices")) {
        EXPECT_NE(call.args[1] & (kD2xxListByIndex | kD2xxListNumberOnly), 0u);
    }
    EXPECT_EQ(fake.CallsOf("FT_W32_CreateFile")[0].args[5] & kD2xxOpenByLocation,
              kD2xxOpenByLocation);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChoice,
                         ::testing::Values(ChoiceCase{"FirstByIndex", "#0", 0x2111},
                                           ChoiceCase{"SecondByIndex", "#1", 0x2211},
                                           ChoiceCase{"ThirdByLocation", "0x2311", 0x2311},
                                           ChoiceCase{"SecondBySerialNumber", "FAKE1", 0x2211},
                                           ChoiceCase{"IndexPastTheEnd", "#3", 0},
                                           ChoiceCase{"UnknownLocation", "0x9999", 0},
                                           ChoiceCase{"UnknownSerialNumber", "NOPE", 0}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& param) {
                             return param.param.name;
                         });

struct OpenFailureCase {
    const char* name;
    std::vector<D2xxDword> devices;
    const char* failingCall;  // nullptr: none
    const char* id;           // nullptr: the first device
    OpenFailure failure;
    const char* step;
};

class OpenerFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// The opener turns the driver's failing step into a driver-free reason, and leaves nothing open.
TEST_P(OpenerFailure, SaysWhyAndLeavesNothingOpen) {
    const OpenFailureCase& c = GetParam();
    FakeD2xx& fake = FakeD2xx::Reset();
    fake.SetDevices(c.devices);
    if (c.failingCall != nullptr) {
        fake.FailCall(c.failingCall);
    }
    D2xxBinding binding;
    binding.entryPoints = FakeD2xx::Table();
    D2xxDeviceOpener opener(std::move(binding));
    DeviceSelector selector;
    std::string error;
    if (c.id != nullptr) {
        ASSERT_TRUE(ParseDeviceSelector(c.id, selector, error));
    }
    OpenReport report;
    EXPECT_EQ(opener.Open(selector, LatencyTimerUse::LeaveAlone, report), nullptr);
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_EQ(report.step, c.step);
    EXPECT_EQ(fake.TotalCloses(), static_cast<int>(fake.OpenedHandles().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerFailure,
    ::testing::Values(
        OpenFailureCase{"NoDevice", {}, nullptr, nullptr, OpenFailure::NoDevice, "FT_ListDevices"},
        OpenFailureCase{
            "UnknownId", {0x2111}, nullptr, "0x2211", OpenFailure::NotFound, "no such device"},
        OpenFailureCase{"OpenRefused",
                        {0x2111},
                        "FT_W32_CreateFile",
                        nullptr,
                        OpenFailure::OpenRefused,
                        "FT_W32_CreateFile"},
        OpenFailureCase{"SetupFails",
                        {0x2111},
                        "FT_W32_SetupComm",
                        nullptr,
                        OpenFailure::SetupFailed,
                        "FT_W32_SetupComm"}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvex
