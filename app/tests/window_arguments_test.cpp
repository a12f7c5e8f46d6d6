// The window's command line: the update file stays the first argument that is not an option,
// and where there are serial ports, --port names the one the update goes through.
#include "app/window_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvex::app {
namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<std::u16string> given;  // without the program's name
    bool serialPorts;
    std::u16string file;
    std::string port;  // empty: the first device
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(WindowArgumentsTest, TakesTheFileAndThePort) {
    const ArgumentsCase& c = GetParam();
    const WindowArguments parsed = ParseWindowArguments(c.given, c.serialPorts);
    EXPECT_EQ(parsed.fileName, c.file);
    if (c.port.empty()) {
        EXPECT_EQ(parsed.device.kind, DeviceSelector::Kind::First);
    } else {
        EXPECT_EQ(parsed.device.kind, DeviceSelector::Kind::Port);
        EXPECT_EQ(parsed.device.text, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"Nothing", {}, true, u"", ""},
        ArgumentsCase{"FileOnly", {u"a.tvu"}, true, u"a.tvu", ""},
        ArgumentsCase{"PortFirst", {u"--port", u"/dev/ttyUSB1", u"a.tvu"}, true, u"a.tvu",
                      "/dev/ttyUSB1"},
        ArgumentsCase{"PortAfterTheFile", {u"a.tvu", u"--port", u"/dev/ttyUSB1"}, true, u"a.tvu",
                      "/dev/ttyUSB1"},
        ArgumentsCase{"PortWithEquals", {u"--port=/dev/ttyUSB2", u"b.tvu"}, true, u"b.tvu",
                      "/dev/ttyUSB2"},
        ArgumentsCase{"PortWithoutAPath", {u"a.tvu", u"--port"}, true, u"a.tvu", ""},
        ArgumentsCase{"PortOnly", {u"--port", u"/dev/ttyUSB0"}, true, u"", "/dev/ttyUSB0"},
        ArgumentsCase{"SecondFileIgnored", {u"a.tvu", u"b.tvu"}, true, u"a.tvu", ""},
        ArgumentsCase{"NonAsciiFile", {u"\u03b1\u4e00.tvu"}, true, u"\u03b1\u4e00.tvu", ""},
        // Without serial ports (Windows) the first argument is the file, whatever it says.
        ArgumentsCase{"NoSerialLayerTakesTheFirstArgument", {u"--port", u"x.tvu"}, false,
                      u"--port", ""}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvex::app
