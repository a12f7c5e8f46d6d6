// Reading TOLVEX_SIM values: the key=value form, the file form and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sim/simulator.h"

namespace tolvex::sim {
namespace {

TEST(ScenarioTest, EmptyTextIsTheDefaultHealthyRealTimeDevice) {
    Scenario s;
    s.devices = 5;
    std::string error;
    ASSERT_TRUE(ParseScenario("", s, error)) << error;
    EXPECT_EQ(s.devices, 1u);
    EXPECT_EQ(s.model, Model::Standard);
    EXPECT_EQ(s.generation, Generation::A);
    EXPECT_EQ(s.erase, Answer::Ok);
    EXPECT_EQ(s.verify, Answer::Ok);
    EXPECT_EQ(s.failCalls, 0u);
    EXPECT_EQ(s.pending, Pending::Reads);
    EXPECT_EQ(s.timeScale, 1.0);
    EXPECT_EQ(s.latencyMs, 16u);
    EXPECT_EQ(s.latencyMinMs, 1u);
    EXPECT_FALSE(s.nakBlock);
    EXPECT_FALSE(s.vanishBlock);
}

struct GoodCase {
    const char* text;
    std::function<bool(const Scenario&)> holds;
};

TEST(ScenarioTest, EachKeySetsItsField) {
    const GoodCase cases[] = {
        {"devices=0", [](const Scenario& s) { return s.devices == 0; }},
        {"devices=3", [](const Scenario& s) { return s.devices == 3; }},
        {"model=pro", [](const Scenario& s) { return s.model == Model::Pro; }},
        {"id=Q:1.2", [](const Scenario& s) { return s.id == "Q:1.2"; }},
        {"generation=B", [](const Scenario& s) { return s.generation == Generation::B; }},
        {"tag=sum", [](const Scenario& s) { return s.tag == TagRule::Sum; }},
        {"tag=any", [](const Scenario& s) { return s.tag == TagRule::Any; }},
        {"identify_short=2", [](const Scenario& s) { return s.identifyShort == 2; }},
        {"erase=nak", [](const Scenario& s) { return s.erase == Answer::Nak; }},
        {"erase=silent", [](const Scenario& s) { return s.erase == Answer::Silent; }},
        {"nak_block=7;nak_times=2",
         [](const Scenario& s) { return s.nakBlock == 7u && s.nakTimes == 2; }},
        {"nak_block=0;nak_times=always",
         [](const Scenario& s) { return s.nakBlock == 0u && s.nakTimes == kNakAlways; }},
        {"vanish_block=12", [](const Scenario& s) { return s.vanishBlock == 12u; }},
        {"verify=silent", [](const Scenario& s) { return s.verify == Answer::Silent; }},
        {"fail=open", [](const Scenario& s) { return s.failCalls == kFailOpen; }},
        {"fail=setcommstate, close",
         [](const Scenario& s) { return s.failCalls == (kFailSetCommState | kFailClose); }},
        {"pending=all", [](const Scenario& s) { return s.pending == Pending::All; }},
        {"pending=none", [](const Scenario& s) { return s.pending == Pending::None; }},
        {"timescale=0", [](const Scenario& s) { return s.timeScale == 0.0; }},
        {"timescale=0.25", [](const Scenario& s) { return s.timeScale == 0.25; }},
        {"latency_ms=2", [](const Scenario& s) { return s.latencyMs == 2; }},
        {"latency_min=2", [](const Scenario& s) { return s.latencyMinMs == 2; }},
        {"fail=getlatency,setlatency",
         [](const Scenario& s) { return s.failCalls == (kFailGetLatency | kFailSetLatency); }},
        {"erase_ms=10;keepalive_ms=3;program_ms=0;verify_ms=1",
         [](const Scenario& s) {
             return s.eraseMs == 10 && s.keepAliveMs == 3 && s.programMs == 0 && s.verifyMs == 1;
         }},
        {"trace=/tmp/a b.txt", [](const Scenario& s) { return s.tracePath == "/tmp/a b.txt"; }},
        {"flash=out.bin", [](const Scenario& s) { return s.flashPath == "out.bin"; }},
        {"plugged=/tmp/on the bus",
         [](const Scenario& s) { return s.pluggedPath == "/tmp/on the bus"; }},
        {" model = pro ;; devices = 2 ;",
         [](const Scenario& s) { return s.model == Model::Pro && s.devices == 2; }},
    };
    for (const auto& c : cases) {
        Scenario s;
        std::string error;
        ASSERT_TRUE(ParseScenario(c.text, s, error)) << c.text << ": " << error;
        EXPECT_TRUE(c.holds(s)) << c.text;
    }
}

TEST(ScenarioTest, BadTextIsRefusedWithAReasonAndLeavesTheScenarioAlone) {
    const char* const cases[] = {
        "devcies=2",     // unknown key
        "devices",       // no value
        "devices=-1",    // not a count
        "devices=2x",    // trailing garbage
        "model=deluxe",  // unknown model
        "generation=C",  // unknown generation
        "tag=middle",    // unknown tag rule
        "erase=maybe",   // unknown answer
        "nak_times=sometimes",
        "fail=open,reboot",  // unknown call
        "pending=some",
        "timescale=-1",  // negative time
        "timescale=fast",
        "latency_ms=0",  // the chip's timer is 1..255 ms
        "latency_ms=256",
        "latency_min=0",
        "plugged=",               // a plugged file needs its path
        "devices=1;verify=loud",  // one bad pair spoils the whole text
        "/no/such/scenario/file",
    };
    for (const char* text : cases) {
        Scenario s;
        s.devices = 9;
        std::string error;
        EXPECT_FALSE(ParseScenario(text, s, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(s.devices, 9u) << text;
    }
}

TEST(ScenarioTest, AValueWithoutEqualsSignIsAFileOfKeysOnePerLine) {
    const auto path = std::filesystem::temp_directory_path() / "tolvex_sim_scenario_test.txt";
    {
        std::ofstream file(path);
        file << "# a pro device that loses block 3\r\nmodel=pro\n\nvanish_block=3\ntimescale=0\n";
    }
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(path.string(), s, error)) << error;
    EXPECT_EQ(s.model, Model::Pro);
    EXPECT_EQ(s.vanishBlock, 3u);
    EXPECT_EQ(s.timeScale, 0.0);

    {
        std::ofstream file(path);
        file << "model=pro\nbogus=1\n";
    }
    EXPECT_FALSE(ParseScenario(path.string(), s, error));
    EXPECT_NE(error.find("bogus"), std::string::npos) << error;
    std::filesystem::remove(path);
}

// --- Several bootloaders and keys for one device ----------------------------------------------

struct MultiCase {
    const char* name;
    const char* text;
    std::function<bool(const Scenario&)> holds;
};

class MultiDeviceScenarioTest : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiDeviceScenarioTest, ParsesAsEachDeviceSeesIt) {
    const MultiCase& c = GetParam();
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(c.text, s, error)) << error;
    EXPECT_TRUE(c.holds(s));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MultiDeviceScenarioTest,
    ::testing::Values(
        MultiCase{"OneBootloaderByDefault", "devices=4",
                  [](const Scenario& s) { return BootloadersOf(s) == 1 && s.deviceKeys.empty(); }},
        MultiCase{"NoDeviceNoBootloader", "devices=0",
                  [](const Scenario& s) { return BootloadersOf(s) == 0; }},
        MultiCase{"EveryDevice", "devices=3;bootloaders=3",
                  [](const Scenario& s) { return BootloadersOf(s) == 3; }},
        MultiCase{"NoneAtAll", "devices=2;bootloaders=0",
                  [](const Scenario& s) { return BootloadersOf(s) == 0; }},
        MultiCase{"OnlyTheNamedDevice", "devices=3;bootloaders=3;erase@1=nak",
                  [](const Scenario& s) {
                      return DeviceScenario(s, 0).erase == Answer::Ok &&
                             DeviceScenario(s, 1).erase == Answer::Nak &&
                             DeviceScenario(s, 2).erase == Answer::Ok && s.erase == Answer::Ok;
                  }},
        MultiCase{"OverridesThePlainKeyGivenAfterIt",
                  "devices=2;bootloaders=2;erase@1=nak;erase=silent",
                  [](const Scenario& s) {
                      return DeviceScenario(s, 0).erase == Answer::Silent &&
                             DeviceScenario(s, 1).erase == Answer::Nak;
                  }},
        MultiCase{"TheLastForADeviceWins", "devices=2;bootloaders=2;program_ms@1=7;program_ms@1=9",
                  [](const Scenario& s) {
                      return DeviceScenario(s, 1).programMs == 9 &&
                             DeviceScenario(s, 0).programMs == 2;
                  }},
        MultiCase{"SeveralKeysOfSeveralDevices",
                  "devices=3;bootloaders=3;model@1=pro;vanish_block@2=5;latency_ms@0=4",
                  [](const Scenario& s) {
                      const Scenario d0 = DeviceScenario(s, 0);
                      const Scenario d1 = DeviceScenario(s, 1);
                      const Scenario d2 = DeviceScenario(s, 2);
                      return d0.latencyMs == 4 && d0.model == Model::Standard &&
                             d1.model == Model::Pro && d1.latencyMs == 16 && !d1.vanishBlock &&
                             d2.vanishBlock == 5u;
                  }},
        MultiCase{"AHoldForOneDevice", "devices=2;bootloaders=2;hold@1=erase;hold_file@1=go",
                  [](const Scenario& s) {
                      return !s.hold && !DeviceScenario(s, 0).hold &&
                             DeviceScenario(s, 1).hold.has_value() &&
                             DeviceScenario(s, 1).holdFile == "go";
                  }},
        MultiCase{"BlanksAroundTheDeviceNumber", "devices=2;bootloaders=2; verify @ 1 = nak",
                  [](const Scenario& s) { return DeviceScenario(s, 1).verify == Answer::Nak; }}),
    [](const ::testing::TestParamInfo<MultiCase>& param) { return param.param.name; });

// Every key that describes a bootloader can name one device; the keys of the whole bus cannot.
struct LevelCase {
    const char* pair;  // key=value, given as key@0=value
    bool perDevice;
};

class KeyLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(KeyLevelTest, OnlyDeviceLevelKeysNameADevice) {
    const LevelCase& c = GetParam();
    std::string pair = c.pair;
    pair.insert(pair.find('='), "@0");
    Scenario s;
    std::string error;
    // Each hold needs its release file.
    const std::string text =
        std::string(c.pair).rfind("hold=", 0) == 0 ? pair + ";hold_file@0=go" : pair;
    EXPECT_EQ(ParseScenario(text, s, error), c.perDevice) << text << ": " << error;
    if (!c.perDevice) {
        EXPECT_NE(error.find("whole bus"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLevelTest,
    ::testing::Values(LevelCase{"model=pro", true}, LevelCase{"id=Q:1", true},
                      LevelCase{"generation=B", true}, LevelCase{"tag=any", true},
                      LevelCase{"identify_short=1", true}, LevelCase{"erase=nak", true},
                      LevelCase{"nak_block=2", true}, LevelCase{"nak_times=always", true},
                      LevelCase{"vanish_block=3", true}, LevelCase{"verify=silent", true},
                      LevelCase{"latency_ms=2", true}, LevelCase{"latency_min=2", true},
                      LevelCase{"erase_ms=5", true}, LevelCase{"keepalive_ms=5", true},
                      LevelCase{"program_ms=3000", true}, LevelCase{"verify_ms=5", true},
                      LevelCase{"hold=erase", true}, LevelCase{"devices=1", false},
                      LevelCase{"bootloaders=1", false}, LevelCase{"fail=open", false},
                      LevelCase{"pending=none", false}, LevelCase{"timescale=0", false},
                      LevelCase{"trace=t.txt", false}, LevelCase{"flash=f.bin", false},
                      LevelCase{"plugged=p.txt", false}),
    [](const ::testing::TestParamInfo<LevelCase>& param) {
        const std::string pair = param.param.pair;
        return pair.substr(0, pair.find('='));
    });

struct RefusedCase {
    const char* name;
    const char* text;
    const char* says;  // part of the explanation
};

class MultiDeviceRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MultiDeviceRefusalTest, IsRefusedWithAReasonAndLeavesTheScenarioAlone) {
    const RefusedCase& c = GetParam();
    Scenario s;
    s.devices = 9;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, s, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(s.devices, 9u);
    EXPECT_TRUE(s.deviceKeys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MultiDeviceRefusalTest,
    ::testing::Values(
        RefusedCase{"MoreBootloadersThanDevices", "bootloaders=2", "more than devices=1"},
        RefusedCase{"MoreBootloadersThanManyDevices", "devices=2;bootloaders=3",
                    "bootloaders=3 is more than devices=2"},
        RefusedCase{"BootloadersNotACount", "devices=2;bootloaders=two", "bootloaders"},
        RefusedCase{"NoSuchDevice", "devices=2;bootloaders=2;erase@2=nak", "no device 2"},
        RefusedCase{"DeviceWithoutBootloader", "devices=3;bootloaders=2;erase@2=nak",
                    "device 2 carries no bootloader"},
        RefusedCase{"DefaultSecondDeviceHasNoBootloader", "devices=2;model@1=pro",
                    "device 1 carries no bootloader"},
        RefusedCase{"NotADeviceNumber", "erase@one=nak", "not a device number"},
        RefusedCase{"NoDeviceNumber", "erase@=nak", "not a device number"},
        RefusedCase{"BadValueForOneDevice", "erase@0=maybe", "bad value 'maybe' for erase@0"},
        RefusedCase{"UnknownKeyForOneDevice", "colour@0=red", "unknown key 'colour'"},
        RefusedCase{"BusKeyForOneDevice", "devices=2;bootloaders=2;trace@1=t.txt",
                    "'trace' holds for the whole bus"},
        RefusedCase{"HoldWithoutItsFile", "devices=2;bootloaders=2;hold@1=erase",
                    "hold and hold_file go together (device 1)"},
        RefusedCase{"FileWithoutItsHold", "devices=2;bootloaders=2;hold_file@0=go",
                    "hold and hold_file go together (device 0)"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

struct FlashPathCase {
    const char* name;
    const char* flash;
    std::uint32_t bootloaders;
    std::uint32_t device;
    const char* expected;
};

class FlashPathTest : public ::testing::TestWithParam<FlashPathCase> {};

TEST_P(FlashPathTest, OneFilePerBootloaderDevice) {
    const FlashPathCase& c = GetParam();
    Scenario s;
    s.devices = 4;
    s.bootloaders = c.bootloaders;
    s.flashPath = c.flash;
    EXPECT_EQ(FlashPathOf(s, c.device), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FlashPathTest,
    ::testing::Values(FlashPathCase{"OneBootloaderKeepsThePath", "f.bin", 1, 0, "f.bin"},
                      FlashPathCase{"FirstOfTwo", "f.bin", 2, 0, "f.0.bin"},
                      FlashPathCase{"SecondOfTwo", "/tmp/f.bin", 2, 1, "/tmp/f.1.bin"},
                      FlashPathCase{"NoExtension", "f", 3, 2, "f.2"},
                      FlashPathCase{"DotInAFolderOnly", "/tmp/a.d/f", 2, 1, "/tmp/a.d/f.1"},
                      FlashPathCase{"DotInAWindowsFolderOnly", "C:\\a.d\\f", 2, 0, "C:\\a.d\\f.0"},
                      FlashPathCase{"LastDotOnly", "f.tar.gz", 2, 1, "f.tar.1.gz"},
                      FlashPathCase{"HiddenFileHasNoExtension", "dir/.flash", 2, 0, "dir/.flash.0"},
                      FlashPathCase{"DeviceWithoutBootloader", "f.bin", 2, 2, ""},
                      FlashPathCase{"NoFlashKey", "", 2, 0, ""}),
    [](const ::testing::TestParamInfo<FlashPathCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvex::sim
