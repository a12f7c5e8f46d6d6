// tvu-sim-serial behind QEMU's emulated FTDI chip, without QEMU: the chip's trace events as QEMU
// 7.2 writes them (hw/usb/dev-serial.c, the "log" trace backend) read as the line, and the tool
// against a stand-in QEMU that owns the chardev socket and writes the log FIFO, as the VM stage
// (scripts/run-vm-tests.sh) runs it against the real one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/tools/qemu_chip_wire.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_folder.h"

namespace tolvex::sim::serving {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the guest's ftdi_sio sends when a port opens on the bootloader's line, as QEMU traces
// it: the SIO reset (which turns flow control off), then SET_DATA, SET_BAUDRATE, SET_FLOW_CTRL.
const std::vector<std::string> kBootloaderLine = {
    "usb_serial_handle_control dev 0:1 got control 0x4000, value 0x0",
    "usb_serial_set_flow_control dev 0:1 flow control 0",
    "usb_serial_set_data dev 0:1 parity N, data bits 8, stop bits 1",
    "usb_serial_set_baud dev 0:1 baud rate 500000",
    "usb_serial_set_flow_control dev 0:1 flow control 0",
};

ChipSettings Take(const std::vector<std::string>& lines) {
    ChipSettings chip;
    for (const std::string& line : lines) {
        TakeChipEvent(line, chip);
    }
    return chip;
}

struct LineCase {
    const char* name;
    std::vector<std::string> after;  // events after the bootloader's line
    bool heard;
};

class ChipLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ChipLine, TheDeviceHearsOnlyTheBootloadersLine) {
    std::vector<std::string> lines = kBootloaderLine;
    lines.insert(lines.end(), GetParam().after.begin(), GetParam().after.end());
    const D2xxDcb dcb = DcbOf(Take(lines));
    EXPECT_EQ(DeviceHears(dcb), GetParam().heard) << LineText(dcb);
}

INSTANTIATE_TEST_SUITE_P(
    QemuChip, ChipLine,
    ::testing::Values(
        LineCase{"bootloader_line", {}, true},
        LineCase{"with_timestamps",
                 {"1234@1702471234.123456:usb_serial_set_baud dev 0:1 baud rate 500000"},
                 true},
        LineCase{"xon_xoff",
                 {"usb_serial_set_flow_control dev 0:1 flow control 4",
                  "usb_serial_set_xonxoff dev 0:1 xon 0x11 xoff 0x13"},
                 false},
        LineCase{"rts_cts", {"usb_serial_set_flow_control dev 0:1 flow control 1"}, false},
        LineCase{"dtr_dsr", {"usb_serial_set_flow_control dev 0:1 flow control 2"}, false},
        // What QEMU makes of 500000 with the divisor of a 460800 request.
        LineCase{"baud_460800", {"usb_serial_set_baud dev 0:1 baud rate 461538"}, false},
        LineCase{"seven_data_bits",
                 {"usb_serial_set_data dev 0:1 parity N, data bits 7, stop bits 1"},
                 false},
        LineCase{"even_parity",
                 {"usb_serial_set_data dev 0:1 parity E, data bits 8, stop bits 1"},
                 false},
        LineCase{"two_stop_bits",
                 {"usb_serial_set_data dev 0:1 parity N, data bits 8, stop bits 2"},
                 false},
        // QEMU refuses mark parity and 1.5 stop bits; a real chip takes them. Neither is heard.
        LineCase{
            "mark_parity", {"usb_serial_unsupported_parity dev 0:1 unsupported parity 768"}, false},
        LineCase{"stop_bits_1_5",
                 {"usb_serial_unsupported_stopbits dev 0:1 unsupported stop bits 2048"},
                 false},
        // After a USB reset the driver sets the whole line again when the port opens.
        LineCase{"usb_reset_forgets_the_line", {"usb_serial_reset dev 0:0 reset"}, false},
        LineCase{"other_events_change_nothing",
                 {"usb_serial_handle_control dev 0:1 got control 0x8006, value 0x100",
                  "usb_serial_handle_control dev 0:1 got control 0x4001, value 0x303",
                  "usb_serial_bad_token dev 0:1 bad token", "xhci_queue_event v 0",
                  "usb_serial_set_baud dev garbage"},
                 true}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

TEST(QemuChip, NothingIsHeardBeforeTheDriverSetsTheLine) {
    EXPECT_FALSE(DeviceHears(DcbOf(ChipSettings{})));
}

TEST(QemuChip, TheLatencyTimersRequestsAreNoted) {
    ChipSettings chip;
    EXPECT_EQ(
        TakeChipEvent("usb_serial_handle_control dev 0:1 got control 0xc00a, value 0x0", chip),
        "chip: latency timer read");
    EXPECT_FALSE(chip.latencyMs.has_value());
    EXPECT_EQ(
        TakeChipEvent("usb_serial_handle_control dev 0:1 got control 0x4009, value 0x10", chip),
        "chip: latency timer set to 16 ms");
    EXPECT_EQ(chip.latencyMs, 16u);
    TakeChipEvent("usb_serial_handle_control dev 0:1 got control 0x4009, value 0x1", chip);
    EXPECT_EQ(chip.latencyMs, 1u);
    EXPECT_EQ(TakeChipEvent("usb_serial_set_baud dev 0:1 baud rate 500000", chip), std::nullopt);
}

// --- The tool against a stand-in QEMU ------------------------------------------------------

// What QEMU holds for the tool: the chardev's listening socket (server=on), the log FIFO it
// writes the chip's trace into, and the control FIFO the VM stage writes scenarios into.
class FakeQemu : public ::testing::Test {
  protected:
    void SetUp() override {
        socketPath = (folder.Path() / "ft.sock").string();
        ASSERT_LT(socketPath.size(), sizeof(sockaddr_un{}.sun_path));
        logPath = (folder.Path() / "chip.log").string();
        controlPath = (folder.Path() / "control").string();
        ASSERT_EQ(mkfifo(controlPath.c_str(), 0600), 0);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
    }

    void TearDown() override {
        for (int fd : {chip, log, control, listener}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Starts the tool with `keys` and takes its connection, as QEMU would.
    void StartTool(const std::vector<std::string>& keys) {
        std::vector<std::string> arguments = {"--qemu-socket", socketPath,  "--qemu-log", logPath,
                                              "--control",     controlPath, "timescale=0"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        tool = std::make_unique<testing::SimSerialProcess>(TOLVEX_SIM_SERIAL, arguments);
        ASSERT_EQ(tool->Path(), socketPath);
        Accept();
        // The tool made the FIFO and holds it: opening it to write does not wait.
        log = open(logPath.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(log, 0);
        control = open(controlPath.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(control, 0);
    }

    void Accept() {
        if (chip >= 0) {
            close(chip);
        }
        pollfd wait{listener, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 5000), 1) << "the tool did not connect within 5 s";
        chip = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(chip, 0);
    }

    void Log(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            const std::string text = line + "\n";
            ASSERT_EQ(write(log, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
    }

    // Sends `request` as the guest's bytes and collects what comes back within a short while.
    Bytes Exchange(const Bytes& request) { return testing::Exchange(chip, request); }

    // Whether the tool closed its end: the chip detached, as QEMU sees it.
    bool Unplugged() {
        pollfd wait{chip, POLLIN, 0};
        std::uint8_t byte = 0;
        return poll(&wait, 1, 5000) == 1 && read(chip, &byte, 1) == 0;
    }

    void Board(const std::string& scenario) {
        const std::string line = scenario + "\n";
        ASSERT_EQ(write(control, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    testing::TempFolder folder;
    std::string socketPath, logPath, controlPath;
    int listener = -1, chip = -1, log = -1, control = -1;
    std::unique_ptr<testing::SimSerialProcess> tool;
};

const Bytes kIdentify = {'X', 'X'};
const Bytes kStandard = {'m', ':', '9', '.', '0', '2', '3', '1'};
const Bytes kPro = {'M', ':', '9', '.', '0', '2', '3', '1'};

TEST_F(FakeQemu, EachByteIsHeardOnTheLineTheChipHadWhenItWasSent) {
    ASSERT_NO_FATAL_FAILURE(StartTool({}));
    EXPECT_EQ(Exchange(kIdentify), Bytes{}) << "no line set yet";
    // Each event goes into the log just before the bytes it applies to: the tool must have read
    // it first.
    Log(kBootloaderLine);
    EXPECT_EQ(Exchange(kIdentify), kStandard);
    Log({"usb_serial_set_flow_control dev 0:1 flow control 4"});
    EXPECT_EQ(Exchange(kIdentify), Bytes{}) << "XON/XOFF";
    Log({"usb_serial_set_flow_control dev 0:1 flow control 0",
         "usb_serial_set_baud dev 0:1 baud rate 460800"});
    EXPECT_EQ(Exchange(kIdentify), Bytes{}) << "460800 baud";
    Log({"usb_serial_set_baud dev 0:1 baud rate 500000"});
    EXPECT_EQ(Exchange(kIdentify), kStandard);
    EXPECT_EQ(tool->Stop(), 0);
}

TEST_F(FakeQemu, AControlLinePutsAFreshDeviceBehindTheSameChip) {
    ASSERT_NO_FATAL_FAILURE(StartTool({}));
    Log(kBootloaderLine);
    EXPECT_EQ(Exchange(kIdentify), kStandard);
    Board("model=pro");
    EXPECT_EQ(tool->NextLine(), "board 1");
    // The chip kept its line: the new device hears at once.
    EXPECT_EQ(Exchange(kIdentify), kPro);
    Board("model=huge");
    EXPECT_EQ(tool->NextLine().rfind("board 2 refused: ", 0), 0u);
    EXPECT_EQ(Exchange(kIdentify), kPro) << "a refused scenario leaves the device as it was";
    EXPECT_EQ(tool->Stop(), 0);
}

TEST_F(FakeQemu, AVanishingDeviceUnplugsTheChipAndTheNextOnePlugsItIn) {
    ASSERT_NO_FATAL_FAILURE(StartTool({"vanish_block=0"}));
    Log(kBootloaderLine);
    const Bytes erased = Exchange({'X', 'E'});
    ASSERT_FALSE(erased.empty());
    EXPECT_EQ(erased.back(), 0x4E);
    // Block 0 (generation A: tagged with its index), at which the device vanishes.
    Exchange({'X', 'W', 1, 0x42, 0x42, 0x00});
    EXPECT_TRUE(Unplugged());
    Board("model=standard");
    ASSERT_NO_FATAL_FAILURE(Accept());
    EXPECT_EQ(tool->NextLine(), "board 1");
    EXPECT_EQ(Exchange(kIdentify), kStandard);
    EXPECT_EQ(tool->Stop(), 0);
}

TEST(QemuChipTool, QemusPathsComeTogether) {
    testing::SimSerialProcess tool(TOLVEX_SIM_SERIAL, {"--qemu-socket", "/nonexistent/ft.sock"});
    EXPECT_TRUE(tool.Path().empty());
    EXPECT_EQ(tool.Stop(), 2);
}

}  // namespace
}  // namespace tolvex::sim::serving
