// The trace file: written a whole line at a time with one system call, so that processes
// sharing one file (one worker per device, each with a bus of its own) never tear each
// other's lines. Opened for appending: a process that shares the file never truncates what
// the others wrote. One implementation file per OS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::sim::detail {

class TraceFile {
  public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens `path` for appending, creating it if need be; `truncate` empties it first. False
    // when it cannot be opened.
    bool Open(const std::string& path, bool truncate);
    bool IsOpen() const { return handle_ != kClosed; }

    // Appends `line` and the platform's line end with a single write. False when it failed.
    bool WriteLine(std::string_view line);

  private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // the file descriptor or HANDLE
};

// The id of this process, which starts each line of a trace that processes share.
std::uint32_t CurrentProcessId();

}  // namespace tolvex::sim::detail
