// Boards plugged in and taken out through the plugged file, as at a production station: the
// bus lists what the file names when the driver lists it, a board taken out mid-update goes as
// vanish_block makes it go, and one put back is a new plug. At time scale 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/tests/sim_host.h"

namespace tolvex::sim {
namespace {

using testing::Frame;
using testing::Host;
using testing::ReadText;

// --- What the file says ----------------------------------------------------------------------

struct PluggedCase {
    const char* name;
    const char* text;
    std::vector<std::optional<std::uint32_t>> boards;  // for 4 places
    std::vector<std::string> ignored;
};

class PluggedBoardsTest : public ::testing::TestWithParam<PluggedCase> {};

TEST_P(PluggedBoardsTest, NamesThePlacesAndTheirBoards) {
    const PluggedCase& c = GetParam();
    std::vector<std::string> ignored;
    EXPECT_EQ(PluggedBoards(c.text, 4, &ignored), c.boards);
    EXPECT_EQ(ignored, c.ignored);
}

const std::optional<std::uint32_t> kOut;

INSTANTIATE_TEST_SUITE_P(
    Texts, PluggedBoardsTest,
    ::testing::Values(PluggedCase{"Empty", "", {kOut, kOut, kOut, kOut}, {}},
                      PluggedCase{"Places", "0,2", {0u, kOut, 0u, kOut}, {}},
                      PluggedCase{"BlanksAndLines", " 3\n1 ,\t0\n", {0u, 0u, kOut, 0u}, {}},
                      PluggedCase{"Boards", "0:7,3:12", {7u, kOut, kOut, 12u}, {}},
                      PluggedCase{"LaterEntryWins", "1:4,1:5", {kOut, 5u, kOut, kOut}, {}},
                      PluggedCase{"NoSuchPlace", "4,1", {kOut, 0u, kOut, kOut}, {"4"}},
                      PluggedCase{
                          "NotAnEntry", "x,2:,-1,2", {kOut, kOut, 0u, kOut}, {"x", "2:", "-1"}}),
    [](const ::testing::TestParamInfo<PluggedCase>& param) { return param.param.name; });

TEST(SerialNumberOf, TellsABoardFromThePlaceItIsIn) {
    EXPECT_EQ(SerialNumberOf(0), "TVX02111");
    EXPECT_EQ(SerialNumberOf(2), "TVX02311");
    EXPECT_EQ(SerialNumberOf(2, 15), "TVB00015");
}

// --- The bus ---------------------------------------------------------------------------------

class PluggedBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tolvex_sim_plugged_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        testing::InstallInstant("");  // lets go of the files
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string Keys(const std::string& more = "") const {
        return "devices=3;bootloaders=3;erase_ms=10;plugged=" + Plugged().string() +
               ";flash=" + (folder_ / "f.bin").string() + (more.empty() ? "" : ";" + more);
    }
    std::filesystem::path Plugged() const { return folder_ / "plugged"; }
    std::filesystem::path Flash(int device) const {
        return folder_ / ("f." + std::to_string(device) + ".bin");
    }
    // As a test or the benchmark should write it: whole, renamed over the old one.
    void Plug(const std::string& text) const {
        const auto next = folder_ / "plugged.next";
        std::ofstream(next, std::ios::binary) << text;
        std::filesystem::rename(next, Plugged());
    }

    // The listed devices' serial numbers, as a program lists them (the count first).
    static std::vector<std::string> Listed(const D2xxEntryPoints& ft) {
        D2xxDword count = 0;
        EXPECT_EQ(ft.FT_ListDevices(&count, nullptr, kD2xxListNumberOnly), 0u);
        std::vector<std::string> serials;
        for (D2xxDword i = 0; i < count; ++i) {
            char text[32] = {};
            EXPECT_EQ(ft.FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{i}), text,
                                        kD2xxListByIndex | kD2xxOpenBySerialNumber),
                      0u);
            serials.emplace_back(text);
        }
        return serials;
    }

    // Erase, then one block.
    static bool EraseAndSend(Host& host, const std::vector<std::uint8_t>& block) {
        if (!host.Write({'X', 'E'})) {
            return false;
        }
        while (host.Reply() == 0x16) {
        }
        return host.Write(Frame(block, 0)) && host.Reply() == 0x06;
    }

    std::filesystem::path folder_;
};

TEST_F(PluggedBusTest, AMissingFileIsAnEmptyBusAndTheListingFollowsTheFile) {
    Host host(Keys());
    EXPECT_TRUE(Listed(host.ft()).empty());
    Plug("2,0");
    EXPECT_EQ(Listed(host.ft()), (std::vector<std::string>{"TVX02111", "TVX02311"}));
    Plug("1:40");
    EXPECT_EQ(Listed(host.ft()), (std::vector<std::string>{"TVB00040"}));
    std::filesystem::remove(Plugged());
    EXPECT_TRUE(Listed(host.ft()).empty());
}

TEST_F(PluggedBusTest, TakenOutMidUpdateTheDeviceIsGoneAsIfItVanished) {
    Plug("0,1");
    Host host(Keys());
    ASSERT_TRUE(host.Open(0));
    ASSERT_TRUE(EraseAndSend(host, {1, 2, 3}));

    Plug("1");
    EXPECT_FALSE(host.Write(Frame({4, 5, 6}, 1)));
    EXPECT_EQ(host.ft().FT_W32_GetLastError(host.handle()), 1167u);
    bool failed = false;
    EXPECT_TRUE(host.Read(1, &failed).empty());
    EXPECT_TRUE(failed);
    // The image it had when it was taken out stays in its file.
    EXPECT_EQ(ReadText(Flash(0)), std::string("\x01\x02\x03"));

    // Put back, it is a new plug; the old handle still belongs to the board that went.
    Plug("0,1");
    EXPECT_EQ(host.ft().FT_W32_CloseHandle(host.handle()), 0);
    EXPECT_EQ(host.ft().FT_W32_GetLastError(host.handle()), 1167u);
    EXPECT_EQ(Inspect(0).identifyCount, 0u);
    EXPECT_EQ(Inspect(0).eraseCount, 0u);
    EXPECT_EQ(ReadText(Flash(0)), std::string("\x01\x02\x03")) << "emptied before it was opened";
    Host again(host.ft());
    ASSERT_TRUE(again.Open(0));
    EXPECT_EQ(ReadText(Flash(0)), "") << "a new plug starts its flash file afresh";
    ASSERT_TRUE(again.Write({'X', 'X'}));
    EXPECT_EQ(again.Read(8), (std::vector<std::uint8_t>{'m', ':', '9', '.', '0', '2', '3', '1'}));
    EXPECT_EQ(host.ft().FT_W32_CloseHandle(again.handle()), 1);
}

TEST_F(PluggedBusTest, ANewBoardInAPlaceIsANewPlugAndTheOtherPlacesCarryOn) {
    Plug("0,2");
    Host first(Keys());
    Host second(first.ft());
    ASSERT_TRUE(first.Open(0));
    ASSERT_TRUE(second.Open(1));  // the second listed: device 2
    ASSERT_TRUE(first.Write({'X', 'X'}));
    EXPECT_EQ(first.Read(8).size(), 8u);

    // Out and in again between two reads of the file is no change, unless the board is
    // another one.
    Plug("0:1,2");
    ASSERT_TRUE(second.Write({'X', 'X'}));
    EXPECT_EQ(second.Read(8).size(), 8u) << "device 2 stayed plugged";
    EXPECT_EQ(Inspect(2).identifyCount, 1u);
    EXPECT_FALSE(first.Write({'X', 'X'})) << "the handle of the board taken out";
    EXPECT_EQ(Inspect(0).identifyCount, 0u) << "the new board heard nothing yet";
    EXPECT_EQ(Listed(first.ft()), (std::vector<std::string>{"TVB00001", "TVX02311"}));
}

TEST_F(PluggedBusTest, AVanishedDeviceStaysGoneUntilTheFileTakesItOutAndPutsItBack) {
    Plug("0");
    Host host(Keys("vanish_block=0"));
    ASSERT_TRUE(host.Open(0));
    EXPECT_FALSE(EraseAndSend(host, {1}));
    EXPECT_TRUE(Listed(host.ft()).empty());
    std::ofstream(Plugged(), std::ios::app) << " ";  // changed, yet device 0 in it still
    EXPECT_TRUE(Listed(host.ft()).empty());
    Plug("");
    Plug("0");
    EXPECT_TRUE(Listed(host.ft()).empty()) << "the same text as before: no change";
    Plug("");
    EXPECT_TRUE(Listed(host.ft()).empty());
    Plug("0");
    EXPECT_EQ(Listed(host.ft()), (std::vector<std::string>{"TVX02111"}));
}

}  // namespace
}  // namespace tolvex::sim
