// The record of each unit (--log LOG): one JSON object per update, appended to LOG as one line
// when the update ends, for a factory's systems to read. Every run mode that updates devices
// writes through here: a single update writes its own record, and so does each worker of
// several devices' updates, before it reports its result.
//
// Each record is one append of the whole line (O_APPEND; Windows: FILE_APPEND_DATA) on a
// descriptor opened for it, flushed to the disk before the call returns. So several processes
// may share one log, and a power cut can at worst leave the last line torn: the next record
// then starts on a line of its own, and every earlier record stays as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/device.h"
#include "link/latency_timer.h"
#include "update/front_end.h"
#include "updatefile/update_file.h"

namespace tolvex::cli {

// The record's "schema": raised whenever a field changes its meaning or goes away (new fields
// may be added without it).
inline constexpr int kUnitRecordSchema = 1;

// How long one stage of the update took, from its beginning to the next one's (the last: to
// the end of the update).
struct StageTime {
    UpdateStage stage = UpdateStage::BindDriver;
    std::uint32_t ms = 0;
};

struct UnitRecord {
    std::string time;     // when the update ended: UTC, ISO 8601 ("2026-12-13T14:46:05.123Z")
    std::string host;     // this computer's name
    std::string version;  // the program's
    DeviceInfo device;    // as far as it became known
    std::optional<std::string> hardwareId;  // as the hardware reported it; none: never read
    std::string file;                       // the update file's path, as given
    std::optional<FileCheck> check;         // what checking the file found; none: it failed
    UpdateResult result = UpdateResult::Ok;
    int code = 0;         // the exit code of this unit's update
    std::string message;  // what the user was told: the result's message, or what a stop left
    std::vector<StageTime> stages;         // every stage that began, in order
    std::uint32_t ms = 0;                  // the whole update
    TransferProgress transfer;             // as the transfer last reported it
    std::optional<LatencyReport> latency;  // none: the device never opened
};

// The record as one line of JSON, without its line end.
std::string FormatUnitRecord(const UnitRecord& record);

// `when` in UTC, ISO 8601 with milliseconds: "2026-12-13T14:46:05.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

// Whether records can be appended to `path`, checked before anything else of a run happens (a
// missing file is created; it must be a regular file, and not `updateFile`, which records
// appended to it would spoil). Empty when they can; else what is wrong, for the user
// ("cannot write records to units.log: Permission denied").
std::string UnitLogProblem(const std::string& path, const std::string& updateFile = {});

// Stamps the record (time, host, version), appends it to `path` as one line in one write and
// flushes it to the disk. Empty when it is there; else what went wrong ("the record was not
// written to units.log: No space left on device"). Nothing is retried: the update is over.
std::string AppendUnitRecord(const std::string& path, UnitRecord record);

}  // namespace tolvex::cli
