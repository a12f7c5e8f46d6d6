// A bus with several bootloader devices, as a production line updates many boards at once:
// each device answers as its own scenario says, keeps its own bootloader state, image and
// flash file, and a fault scripted for one leaves the others alone. At time scale 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/tests/sim_host.h"
#include "sim/trace_file.h"

namespace tolvex::sim {
namespace {

using testing::Frame;
using testing::Host;
using testing::ReadText;
using testing::Sum;

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A folder of its own for a test's files, removed afterwards.
class TempFolder {
  public:
    explicit TempFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / ("tolvex_sim_multi_" + name)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        testing::InstallInstant("");  // lets go of the files
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// --- Listing and identification --------------------------------------------------------------

struct ListedCase {
    const char* name;
    std::uint32_t device;
    const char* description;
    const char* identify;  // "": the device never answers
};

class ListedDeviceTest : public ::testing::TestWithParam<ListedCase> {};

TEST_P(ListedDeviceTest, AnswersAsItsOwnScenarioSays) {
    const ListedCase& c = GetParam();
    Host host("devices=4;bootloaders=3;model@1=pro;id@2=Q:7");
    const D2xxEntryPoints& ft = host.ft();
    const auto index = reinterpret_cast<void*>(std::uintptr_t{c.device});
    char text[64] = {};
    ASSERT_EQ(ft.FT_ListDevices(index, text, kD2xxListByIndex | kD2xxOpenByDescription), 0u);
    EXPECT_STREQ(text, c.description);
    char serial[16];
    std::snprintf(serial, sizeof serial, "TVX%05X", LocationIdOf(c.device));
    ASSERT_EQ(ft.FT_ListDevices(index, text, kD2xxListByIndex | kD2xxOpenBySerialNumber), 0u);
    EXPECT_STREQ(text, serial);

    ASSERT_TRUE(host.Open(c.device));
    ASSERT_TRUE(host.Write(Bytes("XX")));
    EXPECT_EQ(host.Read(8), Bytes(c.identify));
    for (std::uint32_t d = 0; d < 4; ++d) {
        const bool heard = d == c.device && *c.identify != '\0';
        EXPECT_EQ(Inspect(d).identifyCount, heard ? 1u : 0u) << "device " << d;
        EXPECT_EQ(Inspect(d).hostBytes.empty(), !heard) << "device " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ListedDeviceTest,
    ::testing::Values(ListedCase{"First", 0, "Tolvex USB", "m:9.0231"},
                      ListedCase{"SecondIsPro", 1, "Tolvex USB", "M:9.0231"},
                      ListedCase{"ThirdHasItsOwnId", 2, "Tolvex USB", "Q:7     "},
                      ListedCase{"FourthIsAnotherGadget", 3, "FT232R USB UART", ""}),
    [](const ::testing::TestParamInfo<ListedCase>& param) { return param.param.name; });

// --- One device's fault ----------------------------------------------------------------------

// What the host hears from one device over a short update, step by step: -2 for a write the
// driver refused, -1 for no answer, else the bytes that came.
using Transcript = std::vector<int>;
using Step = std::function<void(Host&, Transcript&)>;

void Send(Host& host, const std::vector<std::uint8_t>& bytes, std::size_t answers,
          Transcript& heard) {
    if (!host.Write(bytes)) {
        heard.push_back(-2);
        return;
    }
    for (std::size_t i = 0; i < answers; ++i) {
        heard.push_back(host.Reply());
    }
}

const std::vector<std::uint8_t> kFirstBlock = {0x10, 0x20, 0x30};
const std::vector<std::uint8_t> kSecondBlock(0x30, 0x55);  // sum 0xFF0: tag 0x0F under B

const std::vector<Step>& Update() {
    static const std::vector<Step> steps = {
        [](Host& h, Transcript& t) { Send(h, Bytes("XX"), 8, t); },
        [](Host& h, Transcript& t) { Send(h, Bytes("XE"), 4, t); },
        [](Host& h, Transcript& t) { Send(h, Frame(kFirstBlock, 0), 1, t); },
        [](Host& h, Transcript& t) { Send(h, Frame(kSecondBlock, 1), 1, t); },
        [](Host& h, Transcript& t) {
            const std::uint32_t sum = Sum(kFirstBlock) + Sum(kSecondBlock);
            Send(h, {'X', 'V', static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)},
                 1, t);
        },
    };
    return steps;
}

constexpr const char* kQuick = "erase_ms=10;keepalive_ms=4;";

// The update alone on a bus with one device.
Transcript AloneWith(const std::string& keys) {
    Host host(kQuick + keys);
    Transcript heard;
    EXPECT_TRUE(host.Open(0, 3000, 500));
    for (const Step& step : Update()) {
        step(host, heard);
    }
    return heard;
}

struct FaultCase {
    const char* name;
    const char* plain;      // the fault on a bus of its own
    const char* forDevice;  // the same fault for device 1 of three
};

class OneDevicesFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The three updates run step by step side by side, so that any state the devices shared
// would show in one of them.
TEST_P(OneDevicesFaultTest, StrikesThatDeviceAsItWouldAloneAndNoOther) {
    const FaultCase& c = GetParam();
    Host first(std::string("devices=3;bootloaders=3;") + kQuick + c.forDevice);
    Host second(first.ft());
    Host third(first.ft());
    Host* const hosts[] = {&first, &second, &third};
    for (std::uint32_t d = 0; d < 3; ++d) {
        ASSERT_TRUE(hosts[d]->Open(d, 3000, 500)) << d;
    }
    Transcript heard[3];
    for (const Step& step : Update()) {
        for (std::uint32_t d = 0; d < 3; ++d) {
            step(*hosts[d], heard[d]);
        }
    }

    const Transcript healthy = AloneWith("");
    const Transcript faulty = AloneWith(c.plain);
    ASSERT_NE(faulty, healthy) << "the fault shows";
    EXPECT_EQ(heard[0], healthy);
    EXPECT_EQ(heard[1], faulty);
    EXPECT_EQ(heard[2], healthy);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OneDevicesFaultTest,
    ::testing::Values(FaultCase{"Model", "model=pro", "model@1=pro"},
                      FaultCase{"ShortIdentify", "identify_short=1", "identify_short@1=1"},
                      FaultCase{"EraseNak", "erase=nak", "erase@1=nak"},
                      FaultCase{"EraseSilent", "erase=silent", "erase@1=silent"},
                      FaultCase{"GenerationB", "generation=B", "generation@1=B"},
                      FaultCase{"BlockNakedOnce", "nak_block=1", "nak_block@1=1"},
                      FaultCase{"BlockAlwaysNaked", "nak_block=0;nak_times=always",
                                "nak_block@1=0;nak_times@1=always"},
                      FaultCase{"Vanishes", "vanish_block=1", "vanish_block@1=1"},
                      FaultCase{"VerifyNak", "verify=nak", "verify@1=nak"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

TEST(MultiDeviceTest, AHoldForOneDeviceHoldsOnlyThatOne) {
    TempFolder folder("hold");
    const auto release = folder.Path() / "go";
    WriteText(release, "");  // already there: the hold begins and ends at once
    Host first("devices=2;bootloaders=2;erase_ms=10;hold@1=erase;hold_file@1=" + release.string());
    Host second(first.ft());
    ASSERT_TRUE(first.Open(0, 3000, 500));
    ASSERT_TRUE(second.Open(1, 3000, 500));
    const auto holdings = [] {
        int n = 0;
        for (const std::string& line : Inspect().calls) {
            n += line.find("# holding the answer until") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(first.Write(Bytes("XE")));
    EXPECT_EQ(first.Reply(), 0x4E);
    EXPECT_EQ(holdings(), 0) << "device 0 has no hold";
    ASSERT_TRUE(second.Write(Bytes("XE")));
    EXPECT_EQ(second.Reply(), 0x4E);
    EXPECT_EQ(holdings(), 1);
}

// --- Images, flash files and the trace -------------------------------------------------------

TEST(MultiDeviceTest, EachDeviceHasItsOwnImageAndFlashFileMadeWhenItIsFirstOpened) {
    TempFolder folder("flash");
    const auto base = folder.Path() / "f.bin";
    const auto of = [&](std::uint32_t d) {
        return folder.Path() / ("f." + std::to_string(d) + ".bin");
    };
    // Another process's device: never opened here, so never emptied here.
    WriteText(of(1), "another process's image");
    WriteText(of(2), "stale");
    Host first("devices=3;bootloaders=3;flash=" + base.string());
    Host third(first.ft());
    EXPECT_EQ(ReadText(of(2)), "stale") << "nothing is emptied before the device is opened";

    ASSERT_TRUE(first.Open(0, 3000, 500));
    ASSERT_TRUE(third.Open(2, 3000, 500));
    EXPECT_EQ(ReadText(of(2)), "");
    ASSERT_TRUE(first.Write(Frame({1, 2, 3}, 0)));
    ASSERT_TRUE(third.Write(Frame({7, 8}, 0)));
    ASSERT_EQ(first.Reply(), 0x06);
    ASSERT_EQ(third.Reply(), 0x06);
    ASSERT_TRUE(third.Write(Frame({9}, 1)));
    ASSERT_EQ(third.Reply(), 0x06);
    ASSERT_TRUE(first.ft().FT_W32_CloseHandle(first.handle()));
    ASSERT_TRUE(third.ft().FT_W32_CloseHandle(third.handle()));

    EXPECT_EQ(Inspect(0).flash, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Inspect(0).deviceSum, 6u);
    EXPECT_TRUE(Inspect(1).flash.empty());
    EXPECT_EQ(Inspect(2).flash, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(Inspect(2).deviceSum, 24u);
    EXPECT_EQ(Inspect(2).opens, 2u) << "the bus's part counts every device";
    EXPECT_EQ(ReadText(of(0)), std::string("\x01\x02\x03"));
    EXPECT_EQ(ReadText(of(1)), "another process's image");
    EXPECT_EQ(ReadText(of(2)), std::string("\x07\x08\x09"));
    EXPECT_FALSE(std::filesystem::exists(base));
}

TEST(MultiDeviceTest, WithOneBootloaderTheFlashFileIsTheKeysOwnEmptiedAtTheFirstOpen) {
    TempFolder folder("flash_one");
    const auto flash = folder.Path() / "f.bin";
    WriteText(flash, "stale");
    Host host("devices=2;flash=" + flash.string());
    EXPECT_EQ(ReadText(flash), "stale");
    ASSERT_TRUE(host.Open(1));
    EXPECT_EQ(ReadText(flash), "stale") << "device 1 carries no bootloader";
    ASSERT_TRUE(host.ft().FT_W32_CloseHandle(host.handle()));
    ASSERT_TRUE(host.Open(0));
    EXPECT_EQ(ReadText(flash), "");
}

struct TraceCase {
    const char* name;
    const char* keys;
    bool shared;  // kept what was there, and each line names the process
};

class SharedTraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(SharedTraceTest, ProcessesShareTheTraceOnlyWithSeveralBootloaders) {
    const TraceCase& c = GetParam();
    TempFolder folder(c.name);
    const auto trace = folder.Path() / "trace.txt";
    WriteText(trace, "[1] 0.000 another process's line\n");
    Host host(std::string(c.keys) + ";trace=" + trace.string(), Recording::Off);
    ASSERT_TRUE(host.Open(0));
    testing::InstallInstant("");  // lets go of the file

    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0] == "[1] 0.000 another process's line", c.shared) << lines[0];
    const std::string tag = "[" + std::to_string(detail::CurrentProcessId()) + "] ";
    for (std::size_t i = c.shared ? 1 : 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(tag, 0) == 0, c.shared) << lines[i];
        EXPECT_NE(lines[i].find("0.000 "), std::string::npos) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Traces, SharedTraceTest,
    ::testing::Values(TraceCase{"OneBootloader", "devices=2", false},
                      TraceCase{"SeveralBootloaders", "devices=2;bootloaders=2", true}),
    [](const ::testing::TestParamInfo<TraceCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tolvex::sim
