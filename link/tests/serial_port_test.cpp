// The serial access layer (Linux): finding the FTDI ports in a fake sysfs, and the real termios
// code on pseudo-terminals: the line it sets, read back from the terminal; exclusive use; reads
// that end with their bytes or their timeout; whole writes; purging; a port that goes away;
// the latency timer; the failures a user can act on.
#include "link/serial_port.h"
#include "link/terminal_line.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "tests/support/fake_sysfs.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_folder.h"

namespace tolvex {
namespace {

using testing::FakeSysfs;
using testing::PseudoTerminal;
using testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;

DeviceSelector PortSelector(const std::string& path) {
    return DeviceSelector{DeviceSelector::Kind::Port, 0, path};
}

// --- Finding the ports -----------------------------------------------------------------------

TEST(SerialPortDiscovery, ListsOnlyFtdiPortsInTheirUsbOrder) {
    TempFolder folder;
    FakeSysfs sysfs(folder.Path());
    // Named against their USB order, so that sorting by name would show.
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB0", "1-10", "FT10", "FT232R USB UART"));
    FakeSysfs::UsbPort dual = FakeSysfs::Ftdi("ttyUSB3", "1-2", "FT2B", "Dual RS232-HS");
    dual.interface = "1.1";
    sysfs.AddUsbPort(dual);
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB2", "1-2", "FT2B", "Dual RS232-HS"));
    FakeSysfs::UsbPort prolific = FakeSysfs::Ftdi("ttyUSB1", "1-3", "PL1", "USB-Serial Controller");
    prolific.vendor = "067b";
    sysfs.AddUsbPort(prolific);
    FakeSysfs::UsbPort unnamed = FakeSysfs::Ftdi("ttyUSB4", "2-1");
    unnamed.manufacturer = "FTDI";
    sysfs.AddUsbPort(unnamed);
    sysfs.AddOtherTty("ttyS0", true);
    sysfs.AddOtherTty("tty0", false);

    std::vector<DeviceInfo> ports;
    ASSERT_TRUE(ListSerialPorts(sysfs.Places(), ports));
    const std::string dev = sysfs.Places().devRoot + "/";
    const struct {
        std::string port;
        std::string serial;
        std::string description;
        std::string usbPath;
    } expected[] = {
        {dev + "ttyUSB2", "FT2B", "Dual RS232-HS", "1-2:1.0"},
        {dev + "ttyUSB3", "FT2B", "Dual RS232-HS", "1-2:1.1"},
        {dev + "ttyUSB0", "FT10", "FT232R USB UART", "1-10:1.0"},  // 1-10 comes after 1-2
        {dev + "ttyUSB4", "", "FTDI", "2-1:1.0"},  // no product string: the manufacturer
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].index, i);
        EXPECT_EQ(ports[i].port, expected[i].port) << i;
        EXPECT_EQ(ports[i].serialNumber, expected[i].serial) << i;
        EXPECT_EQ(ports[i].description, expected[i].description) << i;
        EXPECT_EQ(ports[i].usbPath, expected[i].usbPath) << i;
        EXPECT_FALSE(ports[i].location.has_value());
    }
}

TEST(SerialPortDiscovery, NoTtyClassIsAFailedListingAndAnEmptyOneIsNoPort) {
    TempFolder folder;
    std::vector<DeviceInfo> ports{DeviceInfo{}};
    EXPECT_FALSE(ListSerialPorts({(folder.Path() / "none").string(), "/dev"}, ports));
    EXPECT_TRUE(ports.empty());

    FakeSysfs sysfs(folder.Path());
    sysfs.AddOtherTty("ttyS0", true);
    EXPECT_TRUE(ListSerialPorts(sysfs.Places(), ports));
    EXPECT_TRUE(ports.empty());
}

// --- The link on a pseudo-terminal -----------------------------------------------------------

class SerialLinkOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.Path().empty());
        // A line that is wrong in everything the link must set.
        termios line{};
        ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
        line.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK | INLCR;
        line.c_oflag = OPOST | ONLCR;
        line.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        line.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD;
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 5;
        cfsetispeed(&line, B9600);
        cfsetospeed(&line, B9600);
        ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &line), 0);
    }

    std::unique_ptr<ByteLink> Open(OpenReport* reportOut = nullptr) {
        OpenReport report;
        auto link = opener->Open(PortSelector(pty.Path()), LatencyTimerUse::Lower, report);
        EXPECT_NE(link, nullptr) << report.step << ": " << report.detail;
        if (reportOut != nullptr) {
            *reportOut = report;
        }
        return link;
    }

    // Writes from the device's side, all of it.
    void DeviceSends(const Bytes& bytes) {
        ASSERT_EQ(write(pty.Master(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads what the link sent, until `n` bytes came or a second passed without any.
    Bytes DeviceReceives(std::size_t n) {
        Bytes got;
        while (got.size() < n) {
            pollfd master{pty.Master(), POLLIN, 0};
            if (poll(&master, 1, 1000) != 1) {
                break;
            }
            std::uint8_t chunk[512];
            const ssize_t count = read(pty.Master(), chunk, sizeof chunk);
            if (count <= 0) {
                break;
            }
            got.insert(got.end(), chunk, chunk + count);
        }
        return got;
    }

    TempFolder folder;
    PseudoTerminal pty;
    std::unique_ptr<DeviceOpener> opener = MakeSerialDeviceOpener(
        {(folder.Path() / "sys").string(), (folder.Path() / "dev").string()});
};

// Every byte value, with those a cooked line would turn, drop or act on first.
Bytes AllByteValues() {
    Bytes bytes = {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0x04, 0x7F, 0x00, 0xFF};
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

TEST(TerminalLine, AsksFor8N1At500000BaudRawWithoutFlowControl) {
    termios line{};
    line.c_iflag = ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK | BRKINT;
    line.c_oflag = OPOST | ONLCR;
    line.c_lflag = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    line.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    ASSERT_FALSE(IsBootloaderLine(line));
    MakeBootloaderLine(line);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    // What the line discipline and the modem lines do is no business of the line's.
    EXPECT_EQ(line.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
    EXPECT_TRUE(IsBootloaderLine(line));
    // Each field on its own makes a line that is not the bootloader's.
    const tcflag_t wrongControl[] = {CS7, CS8 | PARENB, CS8 | CSTOPB, CS8 | CRTSCTS};
    for (const tcflag_t control : wrongControl) {
        termios spoiled = line;
        spoiled.c_cflag = (line.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | control;
        EXPECT_FALSE(IsBootloaderLine(spoiled)) << std::oct << control;
    }
}

TEST_F(SerialLinkOnPty, SetsTheBootloadersLineAndHoldsThePortExclusively) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    // A terminal carries no baud rate of its own: what counts is what it was told, read back.
    termios line{};
    ASSERT_EQ(tcgetattr(pty.Master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B500000));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B500000));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_iflag &
                  (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT),
              0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_TRUE(link->Close());
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port is left exclusive after the close";
}

TEST_F(SerialLinkOnPty, EveryByteValuePassesUnchangedBothWays) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->SetTimeouts(2000, 1000));
    const Bytes bytes = AllByteValues();
    ASSERT_TRUE(link->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(DeviceReceives(bytes.size() + 1), bytes);

    DeviceSends(bytes);
    Bytes got(bytes.size());
    const LinkReadResult read = link->Read(got.data(), static_cast<std::uint32_t>(got.size()));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, bytes.size());
    EXPECT_EQ(got, bytes);
}

TEST_F(SerialLinkOnPty, ASecondOpenerIsRefusedAsBusyWhileTheFirstHoldsThePort) {
    auto first = Open();
    ASSERT_NE(first, nullptr);
    OpenReport report;
    EXPECT_EQ(opener->Open(PortSelector(pty.Path()), LatencyTimerUse::Lower, report), nullptr);
    EXPECT_EQ(report.failure, OpenFailure::Busy) << report.step << ": " << report.detail;
    EXPECT_EQ(report.device.port, pty.Path());
    // The lock holds against anyone who asks for it, root included.
    EXPECT_NE(flock(pty.Slave(), LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(first->Close());
    auto again = Open();
    EXPECT_NE(again, nullptr);
}

TEST_F(SerialLinkOnPty, AReadEndsWithItsBytesOrItsTimeoutAndATimeoutIsAShortRead) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;

    // Nothing comes: the read gives up after its timeout, with no failure.
    ASSERT_TRUE(link->SetTimeouts(50, 50));
    Bytes buffer(8);
    LinkReadResult read = link->Read(buffer.data(), 8);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, 0u);

    // Three bytes of eight come: a short read.
    DeviceSends({1, 2, 3});
    read = link->Read(buffer.data(), 8);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, 3u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));

    // The bytes come in two parts: the read gathers them and ends with the last, long before
    // its timeout.
    ASSERT_TRUE(link->SetTimeouts(30000, 50));
    std::thread device([this] {
        DeviceSends({1, 2, 3, 4});
        std::this_thread::sleep_for(milliseconds(100));
        DeviceSends({5, 6, 7, 8});
    });
    const auto start = steady_clock::now();
    read = link->Read(buffer.data(), 8);
    const auto took = steady_clock::now() - start;
    device.join();
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, 8u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_LT(took, milliseconds(15000)) << "the read waited for its timeout";
}

// A signal whose handler returns (the command line's stop handler) interrupts the read, write
// or poll under way with EINTR; the transfer goes on as if nothing had happened.
class SerialLinkUnderSignals : public SerialLinkOnPty {
  protected:
    void SetUp() override {
        SerialLinkOnPty::SetUp();
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: every call under way ends with EINTR
        ASSERT_EQ(sigaction(SIGUSR2, &action, &before_), 0);
        link = Open();
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(link->SetTimeouts(30000, 30000));
    }
    void TearDown() override {
        if (link != nullptr) {
            EXPECT_EQ(link->Fault().kind, LinkFault::Kind::None) << link->Fault().detail;
        }
        sigaction(SIGUSR2, &before_, nullptr);
    }

    // Runs `transfer` on this thread while another one interrupts it five times and then lets
    // the device act.
    template <typename Transfer, typename DeviceActs>
    auto Interrupted(Transfer transfer, DeviceActs acts) {
        std::thread other([reader = pthread_self(), &acts] {
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pthread_kill(reader, SIGUSR2);
            }
            acts();
        });
        const auto result = transfer();
        other.join();
        return result;
    }

    std::unique_ptr<ByteLink> link;

  private:
    struct sigaction before_ {};
};

TEST_F(SerialLinkUnderSignals, AReadGoesOnToItsBytes) {
    Bytes buffer(4);
    const LinkReadResult read = Interrupted([&] { return link->Read(buffer.data(), 4); },
                                            [this] {
                                                DeviceSends({1, 2, 3, 4});
                                            });
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, 4u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
}

TEST_F(SerialLinkUnderSignals, AWriteWaitingForRoomGoesOnToTheLastByte) {
    // More than the terminal's queues hold: the write waits for the device to read.
    const Bytes lots(1u << 20, 0x55);
    Bytes received;
    EXPECT_TRUE(Interrupted(
        [&] { return link->Write(lots.data(), static_cast<std::uint32_t>(lots.size())); },
        [&] { received = DeviceReceives(lots.size()); }));
    EXPECT_EQ(received.size(), lots.size());
}

TEST_F(SerialLinkOnPty, AWriteThatTheLineDoesNotTakeInTimeFailsWithoutHanging) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->SetTimeouts(50, 100));
    // Nobody reads the device's side: the terminal's queue fills up.
    const Bytes lots(4u << 20, 0x55);
    EXPECT_FALSE(link->Write(lots.data(), static_cast<std::uint32_t>(lots.size())));
    // Running out of time is no fault of the port.
    EXPECT_EQ(link->Fault().kind, LinkFault::Kind::None);
}

TEST_F(SerialLinkOnPty, PurgeDropsWhatWasReceived) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->SetTimeouts(50, 50));
    DeviceSends({0x06, 0x06, 0x06});
    pollfd port{pty.Slave(), POLLIN, 0};
    ASSERT_EQ(poll(&port, 1, 1000), 1);
    link->Purge();
    Bytes buffer(3);
    const LinkReadResult read = link->Read(buffer.data(), 3);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.count, 0u);
}

TEST_F(SerialLinkOnPty, APortThatGoesAwayFailsEveryTransferAndClosesOnce) {
    auto link = Open();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->SetTimeouts(2000, 1000));
    pty.Close();

    Bytes buffer(1);
    EXPECT_FALSE(link->Read(buffer.data(), 1).ok);
    const LinkFault fault = link->Fault();
    EXPECT_EQ(fault.kind, LinkFault::Kind::DeviceGone);
    EXPECT_EQ(fault.device, pty.Path());
    const Bytes frame = {0x58, 0x58};
    EXPECT_FALSE(link->Write(frame.data(), 2));
    EXPECT_TRUE(link->Close());
    EXPECT_FALSE(link->IsOpen());
    EXPECT_TRUE(link->Close());
}

// --- Choosing the port -----------------------------------------------------------------------

TEST_F(SerialLinkOnPty, PortsAreChosenByOrderSerialNumberOrPath) {
    FakeSysfs sysfs(folder.Path());
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB0", "1-1", "FIRST"));
    sysfs.AddUsbPort(FakeSysfs::Ftdi("ttyUSB1", "1-2", "SECOND"));
    sysfs.Node("ttyUSB0", "/nonexistent/first");
    sysfs.Node("ttyUSB1", pty.Path());
    const std::string second = sysfs.Places().devRoot + "/ttyUSB1";
    const struct {
        const char* what;
        DeviceSelector which;
        OpenFailure failure;
        std::string port;  // the device the report names
    } cases[] = {
        // The first listed port is the default, and it is not there.
        {"first", DeviceSelector{}, OpenFailure::NotFound, sysfs.Places().devRoot + "/ttyUSB0"},
        {"index 1", DeviceSelector{DeviceSelector::Kind::Index, 1, ""}, OpenFailure::None, second},
        {"index 2", DeviceSelector{DeviceSelector::Kind::Index, 2, ""}, OpenFailure::NotFound, ""},
        {"serial", DeviceSelector{DeviceSelector::Kind::Serial, 0, "SECOND"}, OpenFailure::None,
         second},
        {"unknown serial", DeviceSelector{DeviceSelector::Kind::Serial, 0, "NONE"},
         OpenFailure::NotFound, ""},
        {"location", DeviceSelector{DeviceSelector::Kind::Location, 0x2111, ""},
         OpenFailure::NotFound, ""},
        {"listed path", PortSelector(second), OpenFailure::None, second},
        {"path of the listed node", PortSelector(pty.Path()), OpenFailure::None, pty.Path()},
        {"missing path", PortSelector("/nonexistent/ttyUSB9"), OpenFailure::NotFound,
         "/nonexistent/ttyUSB9"},
        {"not a terminal", PortSelector("/dev/null"), OpenFailure::SetupFailed, "/dev/null"},
    };
    auto serial = MakeSerialDeviceOpener(sysfs.Places());
    for (const auto& c : cases) {
        OpenReport report;
        auto link = serial->Open(c.which, LatencyTimerUse::LeaveAlone, report);
        EXPECT_EQ(report.failure, c.failure) << c.what << ": " << report.step;
        EXPECT_EQ(link != nullptr, c.failure == OpenFailure::None) << c.what;
        EXPECT_EQ(report.device.port, c.port) << c.what;
        if (link != nullptr && c.which.kind != DeviceSelector::Kind::Port) {
            EXPECT_EQ(report.device.serialNumber, "SECOND") << c.what;
        }
    }

    // No FTDI port at all: nothing to choose from.
    OpenReport report;
    auto none = MakeSerialDeviceOpener({(folder.Path() / "empty").string(), "/dev"});
    EXPECT_EQ(none->Open(DeviceSelector{}, LatencyTimerUse::Lower, report), nullptr);
    EXPECT_EQ(report.failure, OpenFailure::NoDevice);
}

TEST_F(SerialLinkOnPty, APortTheUserMayNotOpenNamesItsGroup) {
    struct stat node {};
    ASSERT_EQ(stat(pty.Path().c_str(), &node), 0);
    // Root may open anything: the refusal is seen by a process without those rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(3);
            }
        } else if (chmod(pty.Path().c_str(), 0) != 0) {
            _exit(3);
        }
        OpenReport report;
        auto link = opener->Open(PortSelector(pty.Path()), LatencyTimerUse::Lower, report);
        const group* owner = getgrgid(node.st_gid);
        const bool named = owner != nullptr && report.group == owner->gr_name;
        _exit(link == nullptr && report.failure == OpenFailure::NoPermission && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(pty.Path().c_str(), node.st_mode & 07777);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop the rights; 1: not reported as "
                                         "NoPermission with the port's group";
}

// --- The latency timer -----------------------------------------------------------------------

struct LatencyCase {
    const char* name;
    std::optional<std::string> attribute;  // latency_timer's text; none: no such attribute
    LatencyTimerUse use;
    LatencyReport::Outcome outcome;
    std::uint8_t usedMs;
    std::string duringUpdate;  // the attribute while the link is open
};

class SerialLatency : public SerialLinkOnPty, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(SerialLatency, LowersTheAttributeAndPutsItBackOnClose) {
    const LatencyCase& c = GetParam();
    FakeSysfs sysfs(folder.Path());
    FakeSysfs::UsbPort port = FakeSysfs::Ftdi("ttyUSB0", "1-1");
    port.latency = c.attribute;
    sysfs.AddUsbPort(port);
    sysfs.Node("ttyUSB0", pty.Path());
    auto serial = MakeSerialDeviceOpener(sysfs.Places());
    OpenReport report;
    auto link = serial->Open(DeviceSelector{}, c.use, report);
    ASSERT_NE(link, nullptr) << report.step << ": " << report.detail;
    EXPECT_EQ(report.latency.outcome, c.outcome);
    EXPECT_EQ(report.latency.usedMs, c.usedMs);
    const std::string before = c.attribute.value_or("");
    EXPECT_EQ(sysfs.Latency("ttyUSB0"), c.duringUpdate);
    // A reply may wait in the chip for its timer: the link allows for the value the port runs
    // with, or for the longest one when the attribute says nothing usable.
    const int chipNow = std::atoi(c.duringUpdate.c_str());
    EXPECT_GE(link->HandOverMs(), static_cast<std::uint32_t>(chipNow > 0 ? chipNow : 255) + 1);
    EXPECT_TRUE(link->Close());
    EXPECT_EQ(sysfs.Latency("ttyUSB0"), before);
}

using Outcome = LatencyReport::Outcome;
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialLatency,
    ::testing::Values(
        LatencyCase{"Stock16", "16", LatencyTimerUse::Lower, Outcome::Lowered, 1, "1"},
        LatencyCase{"Stock2", "2", LatencyTimerUse::Lower, Outcome::Lowered, 1, "1"},
        LatencyCase{"AlreadyOne", "1", LatencyTimerUse::Lower, Outcome::AlreadyLowest, 1, "1"},
        LatencyCase{"Unreadable", "sixteen", LatencyTimerUse::Lower, Outcome::ReadFailed, 0,
                    "sixteen"},
        LatencyCase{"Zero", "0", LatencyTimerUse::Lower, Outcome::ReadFailed, 0, "0"},
        LatencyCase{"NoAttribute", std::nullopt, LatencyTimerUse::Lower, Outcome::NotOffered, 0,
                    ""},
        LatencyCase{"LeftAlone", "16", LatencyTimerUse::LeaveAlone, Outcome::LeftAlone, 0, "16"}),
    [](const ::testing::TestParamInfo<LatencyCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
}  // namespace tolvex
