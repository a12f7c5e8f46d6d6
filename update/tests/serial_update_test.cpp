// Whole updates through the serial access layer (Linux): the real termios code against the
// emulated device that tvu-sim-serial serves on a pseudo-terminal, found through a fake sysfs
// where the update looks for FTDI ports by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/bootloader.h"
#include "link/device_access.h"
#include "sim/simulator.h"
#include "tests/support/bootloader_state.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_folder.h"
#include "update/tests/recording_front_end.h"
#include "update/update_hardware.h"

namespace tolvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RecordingFrontEnd;
using testing::FakeSysfs;
using testing::SimSerialProcess;
using testing::TempFolder;

constexpr const char* kLoaderText = "libftd2xx.so: cannot open shared object file";

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class SerialUpdate : public ::testing::Test {
  protected:
    testing::FreshBootloaderState fresh;

    void SetUp() override {
        for (std::size_t i = 0; i + 4 < 3000; ++i) {
            payload.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        }
        payload.insert(payload.end(), {0x5A, 0xA5, 0x5A, 0xA5});
        file = WriteUpdate("TolvexFile999999");
    }

    // The update file: `header`, then the payload.
    std::string WriteUpdate(const std::string& header) {
        Bytes image(header.begin(), header.end());
        image.insert(image.end(), payload.begin(), payload.end());
        return folder.Write("update.tvu", {testing::AsChars(image)});
    }

    // The tool with `keys` at time scale 0, its flash image in this test's folder.
    std::unique_ptr<SimSerialProcess> Serve(const std::string& keys = "") {
        std::vector<std::string> scenario = {"timescale=0", "flash=" + FlashFile().string()};
        if (!keys.empty()) {
            scenario.push_back(keys);
        }
        auto tool = std::make_unique<SimSerialProcess>(TOLVEX_SIM_SERIAL, scenario);
        EXPECT_FALSE(tool->Path().empty());
        return tool;
    }

    std::filesystem::path FlashFile() const { return folder.Path() / "flash.bin"; }

    // No D2XX library (it counts how often it was asked for), FTDI serial ports where `sysfs`
    // says; what the access finds goes to `frontEnd`.
    UpdateOptions WithoutDriver(const FakeSysfs& sysfs, RecordingFrontEnd& frontEnd) {
        AccessOptions access;
        access.bind = [this](D2xxBinding& binding) {
            ++binds;
            binding.detail = kLoaderText;
            return D2xxBindResult::NotFound;
        };
        access.serialPorts = sysfs.Places();
        return Through(access, frontEnd);
    }

    static UpdateOptions Through(const AccessOptions& access, RecordingFrontEnd& frontEnd) {
        UpdateOptions options;
        options.access =
            MakeDeviceAccess(access, [&frontEnd](AccessResult result, const AccessReport& report) {
                frontEnd.OnDeviceAccess(result, report);
            });
        return options;
    }

    TempFolder folder;
    Bytes payload;
    std::string file;
    int binds = 0;
};

TEST_F(SerialUpdate, WithoutTheDriverTheFirstFtdiSerialPortIsUpdated) {
    auto tool = Serve();
    FakeSysfs sysfs(folder.Path());
    // Ordered before the device's own port, but no FTDI chip: never the one chosen.
    FakeSysfs::UsbPort other = FakeSysfs::Ftdi("ttyUSB0", "1-1", "PL1", "USB-Serial");
    other.vendor = "067b";
    sysfs.AddUsbPort(other);
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB1", "1-2", "TVX00001", "Tolvex USB"));
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB2", "1-3", "OTHER", "FT232R USB UART"));
    sysfs.Node("ttyUSB1", tool->Path());
    sysfs.Node("ttyUSB2", "/nonexistent");

    RecordingFrontEnd frontEnd;
    EXPECT_EQ(UpdateHardware(file, frontEnd, WithoutDriver(sysfs, frontEnd)), UpdateResult::Ok);
    EXPECT_EQ(binds, 1);
    EXPECT_EQ(frontEnd.driverBound, 0);
    ASSERT_EQ(frontEnd.serialAccess.size(), 1u);
    const AccessReport& access = frontEnd.serialAccess[0];
    EXPECT_EQ(access.detail, kLoaderText);
    ASSERT_TRUE(access.device.has_value());
    EXPECT_EQ(access.device->port, sysfs.Places().devRoot + "/ttyUSB1");
    EXPECT_EQ(access.device->serialNumber, "TVX00001");
    EXPECT_EQ(access.device->description, "Tolvex USB");
    // The port's latency timer was lowered for the update and is back as it was.
    ASSERT_EQ(frontEnd.latency.size(), 1u);
    EXPECT_EQ(frontEnd.latency[0].outcome, LatencyReport::Outcome::Lowered);
    EXPECT_EQ(frontEnd.latency[0].stockMs, 16);
    EXPECT_EQ(frontEnd.latency[0].usedMs, 1);
    EXPECT_EQ(sysfs.Latency("ttyUSB1"), "16");
    EXPECT_EQ(tool->Stop(), 0);
    EXPECT_EQ(ReadBytes(FlashFile()), payload);
}

TEST_F(SerialUpdate, WithoutTheDriverAndWithoutAnFtdiPortTheDriverIsWhatIsMissing) {
    FakeSysfs sysfs(folder.Path());
    FakeSysfs::UsbPort other = FakeSysfs::Ftdi("ttyUSB0", "1-1");
    other.vendor = "067b";
    sysfs.AddUsbPort(other);
    sysfs.AddOtherTty("ttyS0", true);

    RecordingFrontEnd frontEnd;
    EXPECT_EQ(UpdateHardware(file, frontEnd, WithoutDriver(sysfs, frontEnd)),
              UpdateResult::DriverNotFound);
    EXPECT_EQ(frontEnd.calls, (std::vector<std::string>{"error=FTD2XX.DLL not found"}));
    EXPECT_EQ(frontEnd.driverFailed, 1);
    EXPECT_TRUE(frontEnd.serialAccess.empty());
}

TEST_F(SerialUpdate, ALoadedDriverIsUsedEvenWithFtdiSerialPortsPresent) {
    sim::Scenario scenario;
    scenario.timeScale = 0;
    sim::InstallSimulator(scenario, sim::Recording::Off);
    FakeSysfs sysfs(folder.Path());
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB0", "1-1", "TVX00001"));

    AccessOptions access;
    access.bind = [](D2xxBinding& binding) { return sim::BindInProcess(binding); };
    access.serialPorts = sysfs.Places();
    RecordingFrontEnd frontEnd;
    EXPECT_EQ(UpdateHardware(file, frontEnd, Through(access, frontEnd)), UpdateResult::Ok);
    EXPECT_EQ(frontEnd.driverBound, 1);
    EXPECT_TRUE(frontEnd.serialAccess.empty());
    EXPECT_EQ(sim::Inspect().eraseCount, 1u);
}

TEST_F(SerialUpdate, ANamedPortIsUpdatedWithoutLoadingTheDriver) {
    file = WriteUpdate("TolvexFile999PRO");
    auto tool = Serve("model=pro;generation=B");
    FakeSysfs sysfs(folder.Path());
    RecordingFrontEnd frontEnd;
    UpdateOptions options = WithoutDriver(sysfs, frontEnd);
    options.device = DeviceSelector{DeviceSelector::Kind::Port, 0, tool->Path()};

    EXPECT_EQ(UpdateHardware(file, frontEnd, options), UpdateResult::Ok);
    EXPECT_EQ(binds, 0);
    ASSERT_EQ(frontEnd.serialAccess.size(), 1u);
    EXPECT_TRUE(frontEnd.serialAccess[0].detail.empty());
    EXPECT_EQ(frontEnd.hardwareId, "M:9.0231");
    // A pseudo-terminal has no latency timer to lower.
    ASSERT_EQ(frontEnd.latency.size(), 1u);
    EXPECT_EQ(frontEnd.latency[0].outcome, LatencyReport::Outcome::NotOffered);
    EXPECT_EQ(tool->Stop(), 0);
    EXPECT_EQ(ReadBytes(FlashFile()), payload);
}

TEST_F(SerialUpdate, APortThatVanishesMidTransferFailsTheTransferAndIsClosed) {
    auto tool = Serve("vanish_block=5");
    FakeSysfs sysfs(folder.Path());
    RecordingFrontEnd frontEnd;
    UpdateOptions options = WithoutDriver(sysfs, frontEnd);
    options.device = DeviceSelector{DeviceSelector::Kind::Port, 0, tool->Path()};
    const std::size_t descriptors = OpenDescriptors();

    EXPECT_EQ(UpdateHardware(file, frontEnd, options), UpdateResult::TransmitFailed);
    ASSERT_EQ(frontEnd.linkFaults.size(), 1u);
    EXPECT_EQ(frontEnd.linkFaults[0].kind, LinkFault::Kind::DeviceGone);
    // Said just before the transfer's one box.
    const std::vector<std::string> last(frontEnd.calls.end() - 2, frontEnd.calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"fault:" + tool->Path(),
                                              "error=Error on transmitting data to hardware!"}));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the port or the file was left open";
    EXPECT_EQ(ReadBytes(FlashFile()).size(), 5u * kBlockSize);
}

}  // namespace
}  // namespace tolvex
