#include "cli/unit_log.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/json_text.h"
#include "cli/options.h"
#include "cli/unit_log_file.h"
#include "updatefile/hex_text.h"

namespace tolvex::cli {

namespace {

constexpr std::array kLatencyOutcomeNames = {
    std::pair{LatencyReport::Outcome::LeftAlone, "left_alone"},
    std::pair{LatencyReport::Outcome::NotOffered, "not_offered"},
    std::pair{LatencyReport::Outcome::ReadFailed, "read_failed"},
    std::pair{LatencyReport::Outcome::AlreadyLowest, "already_lowest"},
    std::pair{LatencyReport::Outcome::Refused, "refused"},
    std::pair{LatencyReport::Outcome::Lowered, "lowered"},
};

// Milliseconds as seconds, the way every JSON line of the program writes a time.
double Seconds(std::uint32_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

Json MillisecondsOrNull(std::uint8_t ms) {
    return ms == 0 ? Json(nullptr) : Json(ms);
}

Json LatencyJson(const std::optional<LatencyReport>& report) {
    if (!report) {
        return nullptr;
    }
    Json object = {{"outcome", nullptr}};
    for (const auto& [outcome, name] : kLatencyOutcomeNames) {
        if (outcome == report->outcome) {
            object["outcome"] = name;
        }
    }
    object["stock_ms"] = MillisecondsOrNull(report->stockMs);
    object["used_ms"] = MillisecondsOrNull(report->usedMs);
    return object;
}

// Whether both paths name one existing file, by whatever names (paths in UTF-8).
bool SameFile(const std::string& one, const std::string& other) {
    const auto path = [](const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    };
    std::error_code error;
    return !one.empty() && !other.empty() &&
           std::filesystem::equivalent(path(one), path(other), error) && !error;
}

}  // namespace

std::string FormatUnitRecord(const UnitRecord& record) {
    Json device = DeviceJson(record.device);
    device.erase("port");
    device.erase("usb_path");
    device["description"] = TextOrNull(record.device.description);
    device["port"] = TextOrNull(record.device.port);
    device["usb_path"] = TextOrNull(record.device.usbPath);

    Json stages = Json::object();
    for (const StageTime& time : record.stages) {
        stages[std::string(UpdateStageName(time.stage))] = Seconds(time.ms);
    }
    const TransferProgress& transfer = record.transfer;
    const Json object = {
        {"schema", kUnitRecordSchema},
        {"time", record.time},
        {"host", TextOrNull(record.host)},
        {"version", record.version},
        {"device", device},
        {"hardware_id", record.hardwareId ? Json(*record.hardwareId) : Json(nullptr)},
        {"file",
         {
             {"path", record.file},
             {"size", record.check ? Json(record.check->size) : Json(nullptr)},
             {"sha256", record.check ? Json(HexText(record.check->sha256)) : Json(nullptr)},
         }},
        {"result", UpdateResultName(record.result)},
        {"code", record.code},
        {"message", record.message},
        {"seconds", Seconds(record.ms)},
        {"stages", stages},
        {"blocks", transfer.blocksDone},
        {"total_blocks", transfer.totalBlocks},
        {"bytes", transfer.payloadBytes},
        {"attempts", transfer.framesSent},
        {"retries", transfer.retries},
        {"late_replies", transfer.lateReplies},
        {"latency_timer", LatencyJson(record.latency)},
    };
    return DumpJson(object);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{floor<milliseconds>(when - day)};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string UnitLogProblem(const std::string& path, const std::string& updateFile) {
    if (path.empty()) {
        return "--log needs the path of the file that keeps the records";
    }
    const std::string problem =
        SameFile(path, updateFile) ? "it is the update file" : LogFileProblem(path);
    return problem.empty() ? problem : "cannot write records to " + path + ": " + problem;
}

std::string AppendUnitRecord(const std::string& path, UnitRecord record) {
    record.time = UtcTimestamp(std::chrono::system_clock::now());
    record.host = HostName();
    record.version = std::string(ProgramVersion());
    const std::string problem = AppendLogLine(path, FormatUnitRecord(record) + '\n');
    return problem.empty() ? problem : "the record was not written to " + path + ": " + problem;
}

}  // namespace tolvex::cli
