// The station's side of its boards, in-process: which board is in which place from one
// listing to the next, when an update starts (once per plug), what the rows, the log, the
// JSON and the terminal show, and how the session ends. The workers are played by the test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/station.h"
#include "cli/tests/worker_lines.h"

namespace tolvex::cli {
namespace {

using testing::WorkerLines;

DeviceInfo Board(std::uint32_t location, std::string serial) {
    DeviceInfo device;
    device.location = location;
    device.serialNumber = std::move(serial);
    device.description = "Tolvex USB";
    return device;
}

DeviceInfo PortBoard(std::string usbPath, std::string serial) {
    DeviceInfo device;
    device.usbPath = std::move(usbPath);
    device.port = "/dev/ttyUSB0";
    device.serialNumber = std::move(serial);
    return device;
}

// --- Which board is in which place -----------------------------------------------------------

// A listing's device, written "0x2111:A" (place and serial number; no serial: "0x2111:"),
// "usb 1-2:1.0:A" for a port's USB path, or "?" for a device whose place the driver did not say.
DeviceInfo Listed(const std::string& text) {
    if (text == "?") {
        DeviceInfo unknown;
        unknown.serialNumber = "X";
        return unknown;
    }
    if (text.rfind("usb ", 0) == 0) {
        const std::size_t colon = text.rfind(':');
        return PortBoard(text.substr(4, colon - 4), text.substr(colon + 1));
    }
    const std::size_t colon = text.find(':');
    return Board(static_cast<std::uint32_t>(std::stoul(text.substr(0, colon), nullptr, 16)),
                 text.substr(colon + 1));
}

struct TrackCase {
    const char* name;
    std::vector<std::vector<std::string>> listings;
    // "N+place serial" (arrived) or "N-place serial" (left) at listing N, counted from 1.
    std::vector<std::string> changes;
};

class BoardsOnTheBusTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(BoardsOnTheBusTest, SaysWhichBoardsCameAndWent) {
    const TrackCase& c = GetParam();
    BoardsOnTheBus boards;
    std::vector<std::string> changes;
    for (std::size_t n = 0; n < c.listings.size(); ++n) {
        std::vector<DeviceInfo> listing;
        for (const std::string& device : c.listings[n]) {
            listing.push_back(Listed(device));
        }
        for (const BoardChange& change : boards.Update(listing)) {
            changes.push_back(std::to_string(n + 1) +
                              (change.kind == BoardChange::Kind::Arrived ? "+" : "-") +
                              change.place + " " + change.board.serialNumber);
        }
    }
    EXPECT_EQ(changes, c.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, BoardsOnTheBusTest,
    ::testing::Values(
        TrackCase{"EveryBoardOfTheFirstListingArrives",
                  {{"2111:A", "2211:B"}},
                  {"1+0x2111 A", "1+0x2211 B"}},
        TrackCase{
            "ABoardStaysWhileItIsListed", {{"2111:A"}, {"2111:A"}, {"2111:A"}}, {"1+0x2111 A"}},
        TrackCase{"ItLeavesWhenTwoListingsInARowMissIt",
                  {{"2111:A"}, {}, {}, {}},
                  {"1+0x2111 A", "3-0x2111 A"}},
        TrackCase{"OneListingThatMissesItIsNoPlug", {{"2111:A"}, {}, {"2111:A"}}, {"1+0x2111 A"}},
        TrackCase{"PluggedAgainItArrivesAgain",
                  {{"2111:A"}, {}, {}, {"2111:A"}},
                  {"1+0x2111 A", "3-0x2111 A", "4+0x2111 A"}},
        TrackCase{"AnotherSerialNumberIsAnotherBoardAtOnce",
                  {{"2111:A", "2211:B"}, {"2111:C", "2211:B"}},
                  {"1+0x2111 A", "1+0x2211 B", "2-0x2111 A", "2+0x2111 C"}},
        TrackCase{
            "NoSerialNumberIsTheSameBoard", {{"2111:A"}, {"2111:"}, {"2111:A"}}, {"1+0x2111 A"}},
        TrackCase{"ABoardFirstListedWithoutSerialNumberKeepsTheOneItGets",
                  {{"2111:"}, {"2111:A"}, {"2111:B"}},
                  {"1+0x2111 ", "3-0x2111 A", "3+0x2111 B"}},
        TrackCase{"AListingWithADeviceOfUnknownPlaceConcludesNoLeaving",
                  {{"2111:A"}, {"?"}, {"?"}, {"?"}, {}, {}},
                  {"1+0x2111 A", "6-0x2111 A"}},
        TrackCase{"APlaceListedTwiceIsOnePlace", {{"2111:A", "2111:B"}}, {"1+0x2111 A"}},
        TrackCase{"APortIsKnownByItsUsbPath",
                  {{"usb 1-2:1.0:A", "usb 1-3:1.0:B"}, {"usb 1-3:1.0:B"}, {"usb 1-3:1.0:B"}},
                  {"1+1-2:1.0 A", "1+1-3:1.0 B", "3-1-2:1.0 A"}}),
    [](const ::testing::TestParamInfo<TrackCase>& param) { return param.param.name; });

TEST(PlaceOf, IsTheLocationElseTheUsbPathElseThePort) {
    EXPECT_EQ(PlaceOf(Board(0x2111, "A")), "0x2111");
    DeviceInfo port = PortBoard("1-1.4:1.0", "A");
    EXPECT_EQ(PlaceOf(port), "1-1.4:1.0");
    port.usbPath.clear();
    EXPECT_EQ(PlaceOf(port), "/dev/ttyUSB0");
    EXPECT_EQ(PlaceOf(DeviceInfo{}), "");
}

// --- The station's boards --------------------------------------------------------------------

class StationTest : public ::testing::Test {
  protected:
    std::unique_ptr<Station> Make(bool terminal = false, bool json = false) {
        StationConfig config;
        config.terminal = terminal;
        config.json = json;
        config.width = 72;
        config.clock = [this] { return now; };
        config.file = "f.tvu";
        config.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        return std::make_unique<Station>(out, err, config, [this](const DeviceInfo& board) {
            started.push_back(board.serialNumber);
            return started.size() - 1;
        });
    }
    // Worker `worker` runs to its end, `ms` after it started.
    void Run(Station& station, std::size_t worker, const DeviceInfo& board, UpdateResult result,
             std::uint32_t ms = 3500) {
        const int code = ResultExitCode(result);
        const std::string failure =
            result == UpdateResult::Ok ? "" : std::string(UpdateMessage(result));
        for (const std::string& line : WorkerLines(board, result, code, failure)) {
            station.OnWorkerLine(worker, line);
        }
        now += ms;
        station.OnWorkerEnded(worker, WorkerEnd{true, true, code, 0, "", false});
    }
    // Two listings, so that a board that is missing from both has left.
    static void List(Station& station, const std::vector<DeviceInfo>& listed) {
        station.OnListing(listed);
        station.OnListing(listed);
    }

    std::uint32_t now = 1000;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> started;  // the serial numbers of the boards updated, in order
    const DeviceInfo a = Board(0x2111, "A");
    const DeviceInfo b = Board(0x2211, "B");
    const DeviceInfo c = Board(0x2111, "C");
};

TEST_F(StationTest, EachBoardIsUpdatedOncePerPlug) {
    auto station = Make();
    List(*station, {a, b});
    EXPECT_EQ(started, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(station->Updating(), 2u);
    Run(*station, 0, a, UpdateResult::Ok);
    Run(*station, 1, b, UpdateResult::Ok);
    List(*station, {a, b});
    EXPECT_EQ(started.size(), 2u) << "still plugged: not again";

    List(*station, {b});
    List(*station, {a, b});
    EXPECT_EQ(started, (std::vector<std::string>{"A", "B", "A"})) << "plugged again";
    Run(*station, 2, a, UpdateResult::Ok);
    EXPECT_EQ(station->Finish(false, StopCause::Interrupt), kExitOk);
    EXPECT_NE(out.str().find("Station: f.tvu: 3 passed, 0 failed"), std::string::npos) << out.str();
}

TEST_F(StationTest, AFailedBoardStaysFailedUntilItIsPluggedAgainWithoutARetry) {
    auto station = Make(true);
    List(*station, {a});
    Run(*station, 0, a, UpdateResult::EraseFailed);
    List(*station, {a});
    List(*station, {a});
    EXPECT_EQ(started.size(), 1u);
    List(*station, {});
    EXPECT_EQ(started.size(), 1u);
    EXPECT_NE(out.str().rfind("0x2111  FAILED: Error on erasing the hardware!"), std::string::npos)
        << "taken out, it is still shown failed";
    List(*station, {a});
    EXPECT_EQ(started.size(), 2u);
    Run(*station, 1, a, UpdateResult::Ok);
    EXPECT_EQ(station->Finish(false, StopCause::Interrupt), kExitSomeDeviceFailed);
    EXPECT_NE(err.str().find(kSomeDeviceFailedText), std::string::npos);
}

TEST_F(StationTest, ANewBoardWaitsForTheUpdateOfTheBoardBeforeItInItsPlace) {
    auto station = Make();
    List(*station, {a});
    // A taken out and C put in before A's worker has noticed.
    station->OnListing({c});
    EXPECT_EQ(started, (std::vector<std::string>{"A"}));
    Run(*station, 0, a, UpdateResult::TransmitFailed);
    EXPECT_EQ(started, (std::vector<std::string>{"A", "C"}));
    Run(*station, 1, c, UpdateResult::Ok);
    EXPECT_EQ(station->Finish(false, StopCause::Interrupt), kExitSomeDeviceFailed);
    // Each board's own line, with its own serial number.
    const std::string table = out.str();
    EXPECT_NE(table.find("0x2111  A       failed"), std::string::npos) << table;
    EXPECT_NE(table.find("0x2111  C       ok"), std::string::npos) << table;
}

TEST_F(StationTest, AfterTheFirstStopNoBoardIsTakenAndTheNoticeCountsThoseStillUpdating) {
    auto station = Make();
    List(*station, {a, b});
    station->StopTaking();
    EXPECT_NE(err.str().find("no new board is taken; 2 boards being updated finish first"),
              std::string::npos)
        << err.str();
    List(*station, {a, b, Board(0x2311, "D")});
    EXPECT_EQ(started.size(), 2u);
    Run(*station, 0, a, UpdateResult::Ok);
    Run(*station, 1, b, UpdateResult::Ok);
    // The stop cut no update short.
    EXPECT_EQ(station->Finish(true, StopCause::Terminate), kExitOk);
}

struct EndCase {
    const char* name;
    std::vector<int> codes;  // each board's worker's exit code
    bool stopRequested;
    StopCause cause;
    int exit;
};

class StationEndTest : public StationTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StationEndTest, TheExitCodeSaysHowTheSessionEnded) {
    const EndCase& e = GetParam();
    auto station = Make();
    std::vector<DeviceInfo> boards;
    for (std::size_t i = 0; i < e.codes.size(); ++i) {
        boards.push_back(
            Board(0x2111 + 0x100 * static_cast<std::uint32_t>(i), "S" + std::to_string(i)));
    }
    List(*station, boards);
    for (std::size_t i = 0; i < e.codes.size(); ++i) {
        station->OnWorkerEnded(i, WorkerEnd{true, true, e.codes[i], 0, "", false});
    }
    EXPECT_EQ(station->Finish(e.stopRequested, e.cause), e.exit);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, StationEndTest,
    ::testing::Values(EndCase{"NoBoard", {}, true, StopCause::Interrupt, 0},
                      EndCase{"AllPassed", {0, 0}, true, StopCause::Interrupt, 0},
                      EndCase{"OneFailed", {0, 15}, true, StopCause::Interrupt, 19},
                      EndCase{"StoppedBySigterm", {0, 143}, true, StopCause::Terminate, 143},
                      EndCase{"StoppedBySighup", {15, 129}, true, StopCause::HangUp, 129},
                      EndCase{"StoppedByCtrlC", {130, 130}, true, StopCause::Interrupt, 130}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.name; });

TEST_F(StationTest, JsonSaysEveryBoardThatCameAndWentBesideTheWorkersEvents) {
    auto station = Make(false, true);
    now += 500;
    List(*station, {a});
    Run(*station, 0, a, UpdateResult::Ok);
    List(*station, {});
    station->Finish(false, StopCause::Interrupt);
    std::vector<std::string> kinds;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line);
        kinds.push_back(event.at("event"));
        EXPECT_EQ(event.at("device").at("location"), "0x2111");
        EXPECT_EQ(event.at("device").at("serial"), "A");
        if (kinds.back() == "device-arrived") {
            EXPECT_TRUE(event.at("stage").is_null());
            EXPECT_DOUBLE_EQ(event.at("seconds").get<double>(), 0.5);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"device-arrived", "stage", "status", "status",
                                               "progress", "result", "device-left"}));
    EXPECT_NE(err.str().find("Device  Serial"), std::string::npos) << "the table on stderr";
}

TEST_F(StationTest, ALogSaysEachBoardCameAndWentPrefixedWithItsPlace) {
    auto station = Make();
    List(*station, {a});
    Run(*station, 0, a, UpdateResult::Ok);
    List(*station, {});
    EXPECT_NE(out.str().find("[0x2111] board A plugged in\n[0x2111] Erasing...\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("[0x2111] Hardware updated correctly!\n[0x2111] board A taken out\n"),
              std::string::npos)
        << out.str();
}

TEST_F(StationTest, ATerminalShowsTheHeadingAndALinePerPlace) {
    auto station = Make(true);
    List(*station, {b});
    station->OnWorkerLine(0, WorkerLines(b, UpdateResult::Ok, 0)[1]);  // Erasing...
    now += 60000;
    List(*station, {a, b});
    Run(*station, 1, a, UpdateResult::Ok, 3500);  // 63.5 s after the first board came
    station->Refresh();
    // The block as last drawn: the heading, then a line per place.
    const std::string text = out.str();
    const std::string last = text.substr(text.rfind("Station: "));
    EXPECT_EQ(last.substr(0, last.find('\x1b')),
              "Station: f.tvu  SHA-256 0123456789ab  passed 1  failed 0  56 units/hour");
    EXPECT_NE(last.find("\r0x2111  passed in 3.5 s\x1b[K\n"), std::string::npos) << last;
    EXPECT_NE(last.find("\r0x2211  Erasing...  "), std::string::npos) << last;
}

}  // namespace
}  // namespace tolvex::cli
