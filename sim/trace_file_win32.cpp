#include <windows.h>

#include "sim/trace_file.h"

namespace tolvex::sim::detail {

namespace {

HANDLE AsHandle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

TraceFile::~TraceFile() {
    if (IsOpen()) {
        CloseHandle(AsHandle(handle_));
    }
}

bool TraceFile::Open(const std::string& path, bool truncate) {
    // Append-only access: every write lands at the end of the file, whoever else writes it.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (truncate) {
        // Append-only access cannot cut the file: a second handle that may write does.
        HANDLE cut = CreateFileA(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (cut == INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return false;
        }
        CloseHandle(cut);
    }
    if (IsOpen()) {
        CloseHandle(AsHandle(handle_));
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool TraceFile::WriteLine(std::string_view line) {
    if (!IsOpen()) {
        return false;
    }
    // Text files on Windows end their lines with CR LF.
    std::string text(line);
    text += "\r\n";
    DWORD put = 0;
    return WriteFile(AsHandle(handle_), text.data(), static_cast<DWORD>(text.size()), &put,
                     nullptr) != 0 &&
           put == text.size();
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

}  // namespace tolvex::sim::detail
