// Several devices at once, the parent's side: choosing the devices from one listing, the
// workers' arguments, and what the display makes of the workers' JSON lines and endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/device_list.h"
#include "cli/many_devices.h"
#include "cli/run_events.h"
#include "cli/tests/worker_lines.h"

namespace tolvex::cli {
namespace {

using testing::WorkerLines;

DeviceInfo Device(std::uint32_t index, std::optional<std::uint32_t> location, std::string serial,
                  std::string description = "Tolvex USB") {
    DeviceInfo device;
    device.index = index;
    device.location = location;
    device.serialNumber = std::move(serial);
    device.description = std::move(description);
    return device;
}

const std::vector<DeviceInfo> kListed = {
    Device(0, 0x2111, "TVX02111"),
    Device(1, 0x2211, "TVX02211"),
    Device(2, 0x2311, "TVX02311"),
};

CliOptions Choosing(const std::vector<std::string>& ids) {
    CliOptions options;
    options.file = "a.tvu";
    for (const std::string& id : ids) {
        DeviceSelector selector;
        std::string error;
        EXPECT_TRUE(ParseDeviceSelector(id, selector, error)) << error;
        options.devices.push_back(selector);
    }
    return options;
}

struct ChooseCase {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::uint32_t> chosen;  // indexes, in order; empty: refused
    int code = 0;
    const char* said = "";  // part of the refusal
};

class ChooseDevicesTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseDevicesTest, ResolvesEveryIdAgainstOneListing) {
    const ChooseCase& c = GetParam();
    std::vector<DeviceInfo> chosen;
    EarlyEnd end;
    const bool ok = ChooseDevices(kListed, Choosing(c.ids), chosen, end);
    std::vector<std::uint32_t> indexes;
    for (const DeviceInfo& device : chosen) {
        indexes.push_back(device.index);
    }
    EXPECT_EQ(indexes, c.chosen);
    EXPECT_EQ(ok, !c.chosen.empty());
    if (!ok) {
        EXPECT_EQ(end.code, c.code);
        EXPECT_NE(end.text.find(c.said), std::string::npos) << end.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ChooseDevicesTest,
    ::testing::Values(ChooseCase{"ByIndex", {"#2", "#0"}, {2, 0}},
                      ChooseCase{"ByLocation", {"0x2211", "0x2111"}, {1, 0}},
                      ChooseCase{"ByLowerCaseLocation", {"0x2311", "0X2211"}, {2, 1}},
                      ChooseCase{"BySerialNumber", {"TVX02311", "TVX02211"}, {2, 1}},
                      ChooseCase{"MixedForms", {"TVX02311", "#0", "0x2211"}, {2, 0, 1}},
                      ChooseCase{"UnknownLocation",
                                 {"#0", "0x9999"},
                                 {},
                                 13,
                                 "no listed device is 0x9999; 'tolvex-flash --list'"},
                      ChooseCase{"UnknownIndex", {"#3"}, {}, 13, "no listed device is #3"},
                      ChooseCase{"UnknownSerial", {"TVX0FFFF", "#1"}, {}, 13, "TVX0FFFF"},
                      ChooseCase{"SameDeviceTwice",
                                 {"0x2211", "#2", "TVX02211"},
                                 {},
                                 2,
                                 "0x2211 and TVX02211 are the same device"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChooseDevices, AllTakesEveryListedDevice) {
    CliOptions options;
    options.all = true;
    std::vector<DeviceInfo> chosen;
    EarlyEnd end;
    ASSERT_TRUE(ChooseDevices(kListed, options, chosen, end));
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[2].serialNumber, "TVX02311");
}

TEST(WorkerArguments, NameTheDeviceByWhatStaysWithItAndPassTheUpdatesOptions) {
    CliOptions options;
    options.file = "-odd name.tvu";
    options.verbose = true;
    options.stockLatency = true;
    FileCheck checked;
    checked.size = 1234;
    checked.payloadSum = 99;
    std::copy(kStandardHeader.begin(), kStandardHeader.end(), checked.header.begin());
    checked.sha256.fill(0xAB);
    const std::string check = FileCheckText(checked);
    using Args = std::vector<std::string>;
    EXPECT_EQ(WorkerArguments(kListed[1], options, checked),
              (Args{"--json", "--device", "0x2211", "--checked-file", check, "--worker", "-v",
                    "--stock-latency", "--", "-odd name.tvu"}));
    options.verbose = false;
    options.stockLatency = false;
    EXPECT_EQ(WorkerArguments(Device(4, std::nullopt, "A1B2"), options, checked),
              (Args{"--json", "--device", "A1B2", "--checked-file", check, "--worker", "--",
                    "-odd name.tvu"}));
    // A serial port: the port names the device on it.
    DeviceInfo port = Device(0, std::nullopt, "A1B2");
    port.port = "/dev/ttyUSB3";
    EXPECT_EQ(WorkerArguments(port, options, checked),
              (Args{"--json", "--port", "/dev/ttyUSB3", "--checked-file", check, "--worker", "--",
                    "-odd name.tvu"}));
    // A serial number that would read as another form of ID: the index instead.
    EXPECT_EQ(WorkerArguments(Device(4, std::nullopt, "0x12"), options, checked),
              (Args{"--json", "--device", "#4", "--checked-file", check, "--worker", "--",
                    "-odd name.tvu"}));
    // Each worker writes its own device's record to the same log.
    options.log = "-odd units.log";
    EXPECT_EQ(WorkerArguments(kListed[0], options, checked),
              (Args{"--json", "--device", "0x2111", "--checked-file", check, "--worker", "--log",
                    "-odd units.log", "--", "-odd name.tvu"}));

    // The worker reads back what the parent found.
    const ParsedArguments worker = ParseArguments(WorkerArguments(kListed[1], options, checked));
    ASSERT_TRUE(worker.ok) << worker.error;
    EXPECT_EQ(worker.options.log, "-odd units.log");
    ASSERT_TRUE(worker.options.checkedFile.has_value());
    EXPECT_EQ(worker.options.checkedFile->sha256, checked.sha256);
    EXPECT_EQ(worker.options.checkedFile->size, checked.size);
    EXPECT_TRUE(worker.options.worker);  // the parent keeps the computer awake
}

TEST(DeviceListLines, AlignTheColumnsAndMarkWhatIsUnknown) {
    const std::vector<DeviceInfo> devices = {
        Device(0, 0x2111, "TVX02111"),
        Device(1, std::nullopt, "", ""),
        Device(10, 0x12, "A1", "FT232R USB UART"),
    };
    const std::vector<std::string> expected = {
        "#0   0x2111  TVX02111  Tolvex USB",
        "#1   -       -         -",
        "#10  0x12    A1        FT232R USB UART",
    };
    EXPECT_EQ(DeviceListLines(devices), expected);
}

TEST(RunEvents, EveryKindReadsBackThroughAJsonParserAndOurs) {
    RunEvent event;
    event.device = Device(0, 0x2311, "TVX02311");
    event.stage = UpdateStage::Transmit;
    event.bytes = 12500;
    event.seconds = 1.2345;
    event.blocks = 50;
    event.totalBlocks = 240;
    event.retries = 2;
    event.result = UpdateResult::EraseFailed;
    event.code = 15;
    // Bytes that are not UTF-8 (a device's identifier) must neither throw nor break the line.
    event.text = "hardware identifier \"m:9.\xff\"";
    event.device.usbPath = "1-1.4:1.0";
    for (const RunEventKind kind :
         {RunEventKind::Stage, RunEventKind::Status, RunEventKind::Estimate, RunEventKind::Progress,
          RunEventKind::Diagnostic, RunEventKind::Message, RunEventKind::Error,
          RunEventKind::Result, RunEventKind::DeviceArrived, RunEventKind::DeviceLeft}) {
        event.kind = kind;
        const std::string line = FormatRunEvent(event);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const nlohmann::json parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed.at("device").at("location"), "0x2311");
        EXPECT_EQ(parsed.at("device").at("serial"), "TVX02311");
        EXPECT_EQ(parsed.at("stage"), "transmit");
        EXPECT_EQ(parsed.at("bytes"), 12500);
        EXPECT_DOUBLE_EQ(parsed.at("seconds").get<double>(), 1.235);

        RunEvent back;
        ASSERT_TRUE(ParseRunEvent(line, back));
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(back.device.location, event.device.location);
        EXPECT_EQ(parsed.at("device").at("usb_path"), "1-1.4:1.0");
        EXPECT_EQ(back.device.usbPath, "1-1.4:1.0");
        EXPECT_EQ(back.stage, event.stage);
        EXPECT_EQ(back.bytes, event.bytes);
        if (kind == RunEventKind::Result) {
            EXPECT_EQ(parsed.at("result"), "erase_failed");
            EXPECT_EQ(parsed.at("code"), 15);
            EXPECT_EQ(back.result, UpdateResult::EraseFailed);
            EXPECT_EQ(back.code, 15);
            // Only a record that could not be written is mentioned.
            EXPECT_FALSE(parsed.contains("log_error"));
            RunEvent lost = event;
            lost.logError = "the record was not written to u.log: Permission denied";
            RunEvent lostBack;
            ASSERT_TRUE(ParseRunEvent(FormatRunEvent(lost), lostBack));
            EXPECT_EQ(lostBack.logError, lost.logError);
        }
        if (kind == RunEventKind::Progress) {
            EXPECT_EQ(back.blocks, 50u);
            EXPECT_EQ(back.totalBlocks, 240u);
            EXPECT_EQ(back.retries, 2u);
        }
    }
}

TEST(RunEvents, AnythingElseIsNotAnEvent) {
    RunEvent event;
    for (const char* line :
         {"", "tolvex-flash: stopping after the current block", "{}", "[1,2]",
          R"({"event":"launch"})", R"({"event":"result","result":"ok"})",
          R"({"event":"result","result":"bogus","code":0})", "{\"event\":\"stage\""}) {
        EXPECT_FALSE(ParseRunEvent(line, event)) << line;
    }
}

class ManyDevicesDisplayTest : public ::testing::Test {
  protected:
    ManyDevicesDisplay Make(bool terminal) {
        ManyDevicesConfig config;
        config.terminal = terminal;
        config.width = 60;
        config.clock = [this] { return now; };
        return ManyDevicesDisplay(out, err, kListed, config);
    }
    static void Feed(ManyDevicesDisplay& display, std::size_t worker,
                     const std::vector<std::string>& lines, int code) {
        for (const std::string& line : lines) {
            display.OnWorkerLine(worker, line);
        }
        display.OnWorkerEnded(worker, WorkerEnd{true, true, code, 0, "", false});
    }
    std::uint32_t now = 0;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(ManyDevicesDisplayTest, ALogPrefixesEveryLineWithItsDeviceAndEndsWithTheTable) {
    ManyDevicesDisplay display = Make(false);
    const std::string erase = "Error on erasing the hardware!";
    now = 2500;
    Feed(display, 1, WorkerLines(kListed[1], UpdateResult::EraseFailed, 15, erase), 15);
    display.OnWorkerLine(0, "tolvex-flash: stopping after the current block");
    now = 4100;
    Feed(display, 0, WorkerLines(kListed[0], UpdateResult::Ok, 0), 0);
    Feed(display, 2, WorkerLines(kListed[2], UpdateResult::Ok, 0), 0);

    EXPECT_EQ(display.Finish(false, StopCause::Interrupt), kExitSomeDeviceFailed);
    EXPECT_EQ(out.str(),
              "[0x2211] Erasing...\n"
              "[0x2111] Erasing...\n"
              "[0x2111] Transmitting...\n"
              "[0x2111] Hardware updated correctly!\n"
              "[0x2311] Erasing...\n"
              "[0x2311] Transmitting...\n"
              "[0x2311] Hardware updated correctly!\n"
              "\n"
              "Device  Serial    Result   Time   Message\n"
              "0x2111  TVX02111  ok       4.1 s  Hardware updated correctly!\n"
              "0x2211  TVX02211  failed   2.5 s  Error on erasing the hardware!\n"
              "0x2311  TVX02311  ok       4.1 s  Hardware updated correctly!\n");
    // The error once, as the worker showed it; the worker's own words with its device.
    EXPECT_EQ(err.str(),
              "[0x2211] Error on erasing the hardware!\n"
              "[0x2111] tolvex-flash: stopping after the current block\n"
              "At least one device failed.\n");
}

TEST_F(ManyDevicesDisplayTest, ADeviceWhoseRecordWasNotWrittenSaysSoInTheTable) {
    ManyDevicesDisplay display = Make(false);
    std::vector<std::string> lines = WorkerLines(kListed[0], UpdateResult::Ok, 0);
    RunEvent result;
    ASSERT_TRUE(ParseRunEvent(lines.back(), result));
    result.logError = "the record was not written to u.log: Permission denied";
    lines.back() = FormatRunEvent(result);
    Feed(display, 0, lines, 0);
    Feed(display, 1, WorkerLines(kListed[1], UpdateResult::Ok, 0), 0);
    Feed(display, 2, WorkerLines(kListed[2], UpdateResult::Ok, 0), 0);

    // Updated all the same: the exit code is the updates'.
    EXPECT_EQ(display.Finish(false, StopCause::Interrupt), kExitOk);
    EXPECT_NE(out.str().find("0x2111  TVX02111  ok       0.0 s  Hardware updated correctly! (the "
                             "record was not written to u.log: Permission denied)\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("0x2211  TVX02211  ok       0.0 s  Hardware updated correctly!\n"),
              std::string::npos);
}

struct EndingCase {
    const char* name;
    std::vector<WorkerEnd> ends;  // one per device
    bool stopRequested;
    StopCause cause;
    int code;
};

class ManyDevicesExitTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ManyDevicesExitTest, ZeroOnlyWhenEveryDeviceWasUpdated) {
    const EndingCase& c = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    ManyDevicesDisplay display(out, err, kListed, ManyDevicesConfig{});
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
        display.OnWorkerEnded(i, c.ends[i]);
    }
    EXPECT_EQ(display.Finish(c.stopRequested, c.cause), c.code) << out.str() << err.str();
}

WorkerEnd Exited(int code) {
    return WorkerEnd{true, true, code, 0, "", false};
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ManyDevicesExitTest,
    ::testing::Values(
        EndingCase{"AllUpdated", {Exited(0), Exited(0), Exited(0)}, false, StopCause::Interrupt, 0},
        EndingCase{
            "OneFailed", {Exited(0), Exited(16), Exited(0)}, false, StopCause::Interrupt, 19},
        EndingCase{"NotStarted",
                   {Exited(0), WorkerEnd{false, false, 0, 0, "no such file", false}, Exited(0)},
                   false,
                   StopCause::Interrupt,
                   19},
        EndingCase{"KilledWorker",
                   {Exited(0), Exited(0), WorkerEnd{true, false, 0, 9, "", false}},
                   false,
                   StopCause::Interrupt,
                   19},
        EndingCase{"StoppedByCtrlC",
                   {Exited(130), Exited(130), Exited(0)},
                   true,
                   StopCause::Interrupt,
                   130},
        EndingCase{"StoppedByTerm",
                   {Exited(143), Exited(15), WorkerEnd{true, false, 0, 15, "", true}},
                   true,
                   StopCause::Terminate,
                   143},
        // The stop came when every update was verifying: each completed.
        EndingCase{"StopTooLate", {Exited(0), Exited(0), Exited(0)}, true, StopCause::HangUp, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// With --json the workers' lines pass as they are; a worker that ended without its result gets
// one written for it, so that every device's outcome is a JSON object.
TEST_F(ManyDevicesDisplayTest, JsonPassesTheLinesOnAndSpeaksForAWorkerThatSaidNothing) {
    ManyDevicesConfig config;
    config.json = true;
    config.clock = [this] { return now; };
    ManyDevicesDisplay display(out, err, kListed, config);
    const std::vector<std::string> lines = WorkerLines(kListed[0], UpdateResult::Ok, 0);
    Feed(display, 0, lines, 0);
    display.OnWorkerLine(1, lines[0]);  // a stage, then killed
    display.OnWorkerEnded(1, WorkerEnd{true, false, 0, 9, "", false});
    display.OnWorkerEnded(2, WorkerEnd{true, true, 130, 0, "", false});
    EXPECT_EQ(display.Finish(true, StopCause::Interrupt), kExitInterrupted);

    std::vector<RunEvent> events;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        RunEvent event;
        ASSERT_TRUE(ParseRunEvent(line, event)) << line;
        events.push_back(event);
    }
    ASSERT_EQ(events.size(), lines.size() + 3);
    const RunEvent& killed = events[events.size() - 2];
    EXPECT_EQ(killed.kind, RunEventKind::Result);
    EXPECT_EQ(killed.outcome, kWorkerFailedOutcome);
    EXPECT_EQ(killed.code, 128 + 9);
    EXPECT_EQ(killed.device.location, kListed[1].location);
    EXPECT_EQ(killed.stage, UpdateStage::Erase);
    EXPECT_NE(killed.text.find("signal 9"), std::string::npos);
    const RunEvent& stopped = events.back();
    EXPECT_EQ(stopped.result, UpdateResult::Stopped);
    EXPECT_TRUE(stopped.outcome.empty());
    EXPECT_EQ(stopped.code, 130);
    // The table, and what the workers could not say, on standard error.
    EXPECT_NE(err.str().find("Device  Serial"), std::string::npos);
}

TEST_F(ManyDevicesDisplayTest, ATerminalRedrawsOneLinePerDeviceInPlace) {
    ManyDevicesDisplay display = Make(true);
    const std::vector<std::string> lines = WorkerLines(kListed[1], UpdateResult::Ok, 0);
    display.OnWorkerLine(1, lines[0]);
    display.OnWorkerLine(1, lines[1]);    // Erasing...
    const std::string first = out.str();  // three lines, each ended, the cursor below them
    ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 3) << first;
    EXPECT_NE(first.find("\r0x2211  Erasing...      ["), std::string::npos) << first;
    // A line of a worker's own goes above the block: the block is wiped, then drawn again.
    display.OnWorkerLine(2, "a line of its own");
    EXPECT_EQ(out.str(), first + "\x1b[3A\r\x1b[J" + first);
    EXPECT_EQ(err.str(), "[0x2311] a line of its own\n");

    Feed(display, 1, {lines.begin() + 2, lines.end()}, 0);
    // Redrawn in place: up three lines, then the three lines over the old ones.
    const std::string last = out.str().substr(out.str().rfind("\x1b[3A"));
    EXPECT_EQ(last.rfind("\x1b[3A\r0x2111  ", 0), 0u) << last;
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 3) << last;
    EXPECT_NE(last.find("\r0x2211  Hardware updated correctly!\x1b[K\n"), std::string::npos)
        << last;
    // Every line fits the terminal: the cursor's way back up stays right.
    for (std::size_t at = last.find('\r'); at != std::string::npos; at = last.find('\r', at + 1)) {
        EXPECT_LT(last.find("\x1b[K", at) - at - 1, 60u);
    }
}

}  // namespace
}  // namespace tolvex::cli
