// The log file of unit records as the system has it, one implementation per OS
// (unit_log_posix.cpp, unit_log_win32.cpp): what cli/unit_log.h needs and no more.
#pragma once

#include <string>
#include <string_view>

namespace tolvex::cli {

// Opens `path` for appending as a record would, creating it when missing, and closes it again.
// Empty when that worked and it is a regular file; else the system's words for what did not
// ("Permission denied", "is a directory").
std::string LogFileProblem(const std::string& path);

// Appends `line` (which ends with its line end) to `path` with one write on a descriptor
// opened for appending, then flushes the file to the disk. When the file does not end with a
// line end (a record torn by a power cut), a line end goes first, so that this record stands
// on a line of its own. Empty when done; else what failed, in the system's words.
std::string AppendLogLine(const std::string& path, std::string_view line);

// This computer's name; empty when the system does not say.
std::string HostName();

}  // namespace tolvex::cli
