// Windows: each record opens the log with FILE_APPEND_DATA and without FILE_WRITE_DATA, so that
// the system puts every write at the file's end at the moment of writing, whoever else appends
// meanwhile; one WriteFile carries the whole line, and FlushFileBuffers brings it to the disk
// before the update is reported. Others may read, append to, rename or delete the log while
// a record is written.
#include <windows.h>

#include <optional>
#include <system_error>

#include "cli/unit_log_file.h"
#include "os/utf16.h"

namespace tolvex::cli {

namespace {

std::string ErrorText(DWORD error) {
    return std::system_category().message(static_cast<int>(error)) + " (error " +
           std::to_string(error) + ")";
}

// Owns one handle.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (Open()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        if (Open()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path as UTF-16; none for text that is not valid UTF-8, which must not open some other
// file whose name the replacement characters happen to spell.
std::optional<std::wstring> WidePath(const std::string& path) {
    const std::optional<std::u16string> wide = StrictUtf16(path);
    if (!wide) {
        return std::nullopt;
    }
    return std::wstring(wide->begin(), wide->end());
}

// Read access too, only to see whether the file ends with a line end; a log one may append to
// but not read is written all the same. A missing log is created.
HANDLE OpenForAppend(const std::wstring& path) {
    const DWORD append = FILE_APPEND_DATA | SYNCHRONIZE;
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_DATA | append, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = CreateFileW(path.c_str(), append, kShareAll, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return handle;
}

// Opens the log into `file` as a record is written (a missing log is made); empty when it is
// a file on a disk, else why not. A folder does not open as a file at all: it is named as such.
std::string OpenLog(const std::string& path, Handle& file) {
    const std::optional<std::wstring> wide = WidePath(path);
    if (!wide) {
        return "the path is not valid UTF-8";
    }
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "is a directory";
    }
    file.Reset(OpenForAppend(*wide));
    if (!file.Open()) {
        return ErrorText(GetLastError());
    }
    return GetFileType(file.Get()) == FILE_TYPE_DISK ? std::string() : "is not a regular file";
}

// Whether the file ends with a line end (or is empty): else the last record was torn.
bool EndsWithLineEnd(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) {
        return true;
    }
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart) - 1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD read = 0;
    return !ReadFile(file, &byte, 1, &read, &at) || read != 1 || byte == '\n';
}

}  // namespace

std::string LogFileProblem(const std::string& path) {
    Handle file(INVALID_HANDLE_VALUE);
    return OpenLog(path, file);
}

std::string AppendLogLine(const std::string& path, std::string_view line) {
    Handle file(INVALID_HANDLE_VALUE);
    if (std::string problem = OpenLog(path, file); !problem.empty()) {
        return problem;
    }
    // Looking at the file's end and writing are one step among the processes that append
    // records: a write under way may already show in the file's size, and would pass for a
    // torn record. The lock is on a byte far beyond any log's end, so that it keeps out no
    // reader and no other writer; without it (append-only access) the worst is a blank line.
    OVERLAPPED lockByte{};
    lockByte.Offset = 0;
    lockByte.OffsetHigh = 0x40000000u;
    const bool locked =
        LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockByte) != FALSE;
    std::string text;
    if (!EndsWithLineEnd(file.Get())) {
        text = "\n";
    }
    text += line;
    // Both offsets all ones: at the end of the file, as the append-only access says anyway.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFFu;
    atEnd.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, &atEnd);
    const DWORD writeError = GetLastError();
    if (locked) {
        UnlockFileEx(file.Get(), 0, 1, 0, &lockByte);
    }
    if (!wrote) {
        return ErrorText(writeError);
    }
    if (written != text.size()) {
        // The rest is not written after it: another process's record may already follow.
        return "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
               " bytes were written (is the disk full?)";
    }
    if (!FlushFileBuffers(file.Get())) {
        return "flushing it to the disk failed: " + ErrorText(GetLastError());
    }
    return {};
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return Utf8(std::u16string(name, name + size));
}

}  // namespace tolvex::cli
