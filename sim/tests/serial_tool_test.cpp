// tvu-sim-serial as the program meets it: a pseudo-terminal whose device hears the program
// only while the line the program set, read back from the terminal, is the bootloader's. (A
// pseudo-terminal always has 8 data bits and no parity: those cannot be set wrong here.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/pseudo_terminal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Raw 8N1 at 500000 baud without flow control: the line the device hears.
void BootloaderLine(termios& line) {
    cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    cfsetispeed(&line, B500000);
    cfsetospeed(&line, B500000);
}

// Sends "XX" on `port` and collects what comes back within a short while.
Bytes Identify(int port) {
    return tolvex::testing::Exchange(port, {'X', 'X'});
}

TEST(SimSerialTool, TheDeviceHearsOnlyTheBootloadersLine) {
    tolvex::testing::SimSerialProcess tool(TOLVEX_SIM_SERIAL, {"timescale=0"});
    ASSERT_FALSE(tool.Path().empty());
    const int port = open(tool.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);

    const Bytes identifier = {'m', ':', '9', '.', '0', '2', '3', '1'};
    const struct {
        const char* what;
        std::function<void(termios&)> spoil;
        bool heard;
    } cases[] = {
        {"the bootloader's line", [](termios&) {}, true},
        {"115200 baud",
         [](termios& l) {
             cfsetospeed(&l, B115200);
             cfsetispeed(&l, B115200);
         },
         false},
        {"another input speed", [](termios& l) { cfsetispeed(&l, B115200); }, false},
        {"two stop bits", [](termios& l) { l.c_cflag |= CSTOPB; }, false},
        {"XON/XOFF", [](termios& l) { l.c_iflag |= IXON; }, false},
        {"RTS/CTS", [](termios& l) { l.c_cflag |= CRTSCTS; }, false},
    };
    for (const auto& c : cases) {
        termios line{};
        ASSERT_EQ(tcgetattr(port, &line), 0);
        BootloaderLine(line);
        c.spoil(line);
        ASSERT_EQ(tcsetattr(port, TCSANOW, &line), 0);
        EXPECT_EQ(Identify(port), c.heard ? identifier : Bytes{}) << c.what;
    }
    close(port);
    EXPECT_EQ(tool.Stop(), 0);
}

TEST(SimSerialTool, UntilTheProgramSetsItsLineTheTerminalIsUnsuitable) {
    tolvex::testing::SimSerialProcess tool(TOLVEX_SIM_SERIAL, {"timescale=0"});
    ASSERT_FALSE(tool.Path().empty());
    const int port = open(tool.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(port, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_NE(line.c_lflag & ICANON, 0u);
    EXPECT_NE(line.c_iflag & IXON, 0u);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    close(port);
}

TEST(SimSerialTool, ABadScenarioIsRefusedBeforeAnyTerminalIsMade) {
    tolvex::testing::SimSerialProcess tool(TOLVEX_SIM_SERIAL, {"model=huge"});
    EXPECT_TRUE(tool.Path().empty());
    EXPECT_EQ(tool.Stop(), 2);
}

}  // namespace
