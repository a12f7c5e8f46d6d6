// The log of unit records: what a record says, when a log is refused, and that appends from
// many writers at once and after a torn record each stay one whole line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/unit_log.h"
#include "cli/unit_log_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_lines.h"

namespace tolvex::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using testing::Lines;

UnitRecord UpdatedUnit() {
    UnitRecord record;
    record.time = "2026-12-13T14:46:05.123Z";
    record.host = "station-3";
    record.version = "1.2.3";
    record.device.location = 0x2111;
    record.device.serialNumber = "TVX02111";
    record.device.description = "Tolvex USB";
    record.hardwareId = "m:9.0231";
    record.file = "/srv/fw/new.tvu";
    FileCheck check;
    check.size = 60020;
    check.sha256.fill(0xAB);
    record.check = check;
    record.result = UpdateResult::Ok;
    record.code = 0;
    record.message = "Hardware updated correctly!";
    record.stages = {{UpdateStage::BindDriver, 3}, {UpdateStage::CheckFile, 12},
                     {UpdateStage::Connect, 40},   {UpdateStage::Identify, 5},
                     {UpdateStage::Erase, 1500},   {UpdateStage::Transmit, 1930},
                     {UpdateStage::Verify, 20},    {UpdateStage::Close, 2}};
    record.ms = 3515;
    record.transfer.blocksDone = 241;
    record.transfer.totalBlocks = 241;
    record.transfer.payloadBytes = 60004;
    record.transfer.retries = 2;
    record.transfer.framesSent = 243;
    record.transfer.lateReplies = 1;
    LatencyReport latency;
    latency.outcome = LatencyReport::Outcome::Lowered;
    latency.stockMs = 16;
    latency.usedMs = 1;
    record.latency = latency;
    return record;
}

TEST(UnitRecord, SaysEveryFieldUnderItsDocumentedName) {
    const Json record = Json::parse(FormatUnitRecord(UpdatedUnit()));
    const Json expected = Json::parse(R"({
        "schema": 1, "time": "2026-12-13T14:46:05.123Z", "host": "station-3",
        "version": "1.2.3",
        "device": {"location": "0x2111", "serial": "TVX02111", "description": "Tolvex USB",
                   "port": null, "usb_path": null},
        "hardware_id": "m:9.0231",
        "file": {"path": "/srv/fw/new.tvu", "size": 60020,
                 "sha256": "abababababababababababababababababababababababababababababababab"},
        "result": "ok", "code": 0, "message": "Hardware updated correctly!", "seconds": 3.515,
        "stages": {"driver": 0.003, "file": 0.012, "connect": 0.04, "identify": 0.005,
                   "erase": 1.5, "transmit": 1.93, "verify": 0.02, "close": 0.002},
        "blocks": 241, "total_blocks": 241, "bytes": 60004, "attempts": 243, "retries": 2,
        "late_replies": 1,
        "latency_timer": {"outcome": "lowered", "stock_ms": 16, "used_ms": 1}
    })");
    EXPECT_EQ(record, expected) << record.dump(2);
}

TEST(UnitRecord, WhatAnUpdateNeverLearntIsNull) {
    // No driver: nothing of the file, the device or its timer was ever known.
    UnitRecord record;
    record.time = "2026-12-13T14:46:05.123Z";
    record.version = "1.2.3";
    record.device.port = "/dev/ttyUSB0";
    record.device.usbPath = "1-1.4:1.0";
    record.file = "new.tvu";
    record.result = UpdateResult::DriverNotFound;
    record.code = 10;
    record.message = "FTD2XX.DLL not found";
    record.stages = {{UpdateStage::BindDriver, 1}};
    const Json json = Json::parse(FormatUnitRecord(record));
    EXPECT_EQ(json.at("host"), nullptr);
    EXPECT_EQ(json.at("device"), Json::parse(R"({"location": null, "serial": null,
                                               "description": null, "port": "/dev/ttyUSB0",
                                               "usb_path": "1-1.4:1.0"})"));
    EXPECT_EQ(json.at("hardware_id"), nullptr);
    EXPECT_EQ(json.at("file"), Json::parse(R"({"path": "new.tvu", "size": null, "sha256": null})"));
    EXPECT_EQ(json.at("result"), "driver_not_found");
    EXPECT_EQ(json.at("stages"), Json::parse(R"({"driver": 0.001})"));
    EXPECT_EQ(json.at("latency_timer"), nullptr);
    // An identifier of bytes that are not text still makes a line of valid JSON.
    record.hardwareId = std::string("m:9.\xff\x01", 6);
    const std::string line = FormatUnitRecord(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(Json::accept(line)) << line;
}

TEST(UnitRecord, TimeIsUtcInIso8601WithMilliseconds) {
    using namespace std::chrono;
    const struct {
        sys_time<milliseconds> when;
        const char* text;
    } cases[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{2026y / December / 13} + 14h + 46min + 5s + 123ms, "2026-12-13T14:46:05.123Z"},
        {sys_days{2038y / January / 19} + 3h + 14min + 8s, "2038-01-19T03:14:08.000Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UtcTimestamp(c.when), c.text);
    }
}

class UnitLogFileTest : public ::testing::Test {
  protected:
    testing::TempFolder temp;
};

TEST_F(UnitLogFileTest, ALogThatCannotTakeRecordsIsRefusedWithTheReason) {
    std::filesystem::create_directories(temp.Path() / "folder");
    const std::string update = temp.Write("new.tvu", {"TolvexFile999999 and the rest"});
    const struct {
        std::string path;
        bool accepted;
        std::string words;  // our own words in the problem, where they are ours
    } cases[] = {
        {(temp.Path() / "nowhere" / "units.log").string(), false, ""},
        {(temp.Path() / "folder").string(), false, ": is a directory"},
        {(temp.Path() / "new.log").string(), true, ""},
        {"", false, "--log needs the path of the file that keeps the records"},
        // Records appended to the update file would spoil it, whatever the name used.
        {update, false, ": it is the update file"},
        {(temp.Path() / "folder" / ".." / "new.tvu").string(), false, ": it is the update file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string problem = UnitLogProblem(c.path, update);
        if (c.accepted) {
            EXPECT_EQ(problem, "");
            continue;
        }
        // The path is named; the rest are the system's words, which differ between systems.
        const std::string named = c.path.empty() ? "" : "cannot write records to " + c.path + ": ";
        EXPECT_EQ(problem.rfind(named, 0), 0u) << problem;
        EXPECT_GT(problem.size(), named.size()) << problem;
        EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
    }
    // Accepted, a new log exists and is empty; nothing is written to one that exists.
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / "new.log"));
    EXPECT_EQ(std::filesystem::file_size(temp.Path() / "new.log"), 0u);
    EXPECT_EQ(std::filesystem::file_size(update), 29u);
}

TEST_F(UnitLogFileTest, EachRecordIsOneWholeLineWhateverElseAppendsAtTheSameTime) {
    // Writers with a descriptor of their own each, as processes have: none may cut into
    // another's line, and none may be lost.
    const std::string path = (temp.Path() / "units.log").string();
    constexpr std::size_t kWriters = 8;
    constexpr int kRecords = 60;
    // Each writer's records have a length of their own, so a cut shows as a wrong message.
    const auto message = [](std::size_t writer) {
        return std::string(9000 + 37 * writer, static_cast<char>('a' + writer));
    };
    std::vector<std::thread> writers;
    std::vector<std::string> problems(kWriters);
    for (std::size_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRecords; ++r) {
                UnitRecord record = UpdatedUnit();
                record.message = message(w);
                record.code = static_cast<int>(w) * 1000 + r;
                if (std::string problem = AppendUnitRecord(path, record); !problem.empty()) {
                    problems[w] = problem;
                    return;
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (const std::string& problem : problems) {
        EXPECT_EQ(problem, "");
    }
    std::set<int> seen;
    for (const std::string& line : Lines(ReadAll(path))) {
        ASSERT_TRUE(Json::accept(line)) << line.substr(0, 120);
        const Json record = Json::parse(line);
        const int code = record.at("code");
        EXPECT_EQ(record.at("message"), message(static_cast<std::size_t>(code / 1000)));
        EXPECT_TRUE(seen.insert(code).second) << "twice: " << code;
    }
    EXPECT_EQ(seen.size(), std::size_t{kWriters * kRecords});
}

TEST_F(UnitLogFileTest, ARecordAfterATornOneStandsOnALineOfItsOwn) {
    const std::filesystem::path path = temp.Path() / "units.log";
    const std::string whole = FormatUnitRecord(UpdatedUnit()) + "\n";
    const std::string torn = whole.substr(0, 50);  // a power cut in the middle of a write
    temp.Write("units.log", {whole, torn});

    EXPECT_EQ(AppendUnitRecord(path.string(), UpdatedUnit()), "");
    EXPECT_EQ(AppendLogLine(path.string(), "last\n"), "");

    const std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0] + "\n", whole);  // earlier records are never touched
    EXPECT_EQ(lines[1], torn);
    EXPECT_TRUE(Json::accept(lines[2])) << lines[2];
    EXPECT_EQ(lines[3], "last");  // no blank line after a whole one
}

TEST_F(UnitLogFileTest, ARecordThatCannotBeWrittenSaysWhereAndWhy) {
    // The log's folder went away after the run began.
    const std::string path = (temp.Path() / "gone" / "units.log").string();
    const std::string problem = AppendUnitRecord(path, UpdatedUnit());
    const std::string named = "the record was not written to " + path + ": ";
    EXPECT_EQ(problem.rfind(named, 0), 0u) << problem;
    EXPECT_GT(problem.size(), named.size()) << problem;

    // A log moved away meanwhile is made anew, and the record is in it.
    const std::filesystem::path moved = temp.Path() / "units.log";
    EXPECT_EQ(AppendUnitRecord(moved.string(), UpdatedUnit()), "");
    EXPECT_EQ(Lines(ReadAll(moved)).size(), 1u);
}

}  // namespace
}  // namespace tolvex::cli
