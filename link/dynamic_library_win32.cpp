// Windows: LoadLibraryExW restricted to the application's folder and System32.
#include "link/dynamic_library.h"

#include <windows.h>

#include <optional>
#include <utility>

#include "os/utf16.h"

// Older SDK headers lack the search flags (the loader has understood them since Windows 8 and
// Windows 7 with KB2533623).
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace tolvex {
namespace {

HMODULE AsModule(void* handle) {
    return static_cast<HMODULE>(handle);
}

std::string Narrow(const wchar_t* text, int length) {
    return length > 0 ? Utf8(std::u16string(text, text + length)) : std::string();
}

// The system's text for an error code, in UTF-8, with the code itself for searching.
std::string ErrorMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = Narrow(buffer, static_cast<int>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (text.empty()) {
        text = "system error";
    }
    return text + " (error " + std::to_string(code) + ")";
}

// The file a module was loaded from (nullptr: the program itself); empty when unknown.
std::string ModuleFile(HMODULE module) {
    // Paths may exceed MAX_PATH; grow until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return Narrow(buffer.data(), static_cast<int>(length));
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string SystemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? Narrow(buffer, static_cast<int>(length))
                                           : std::string("the system folder");
}

// Where Load looks for a bare name (one with a folder in it is opened as it stands), for a
// failure's text: a user who put the library elsewhere sees why it was not found.
std::string SearchedPlaces(const std::string& name) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        return {};
    }
    const std::string program = ModuleFile(nullptr);
    const std::size_t cut = program.find_last_of("\\/");
    const std::string folder =
        cut == std::string::npos ? std::string("the program's folder") : program.substr(0, cut);
    return "; looked for in the program's folder (" + folder + ") and the system folder (" +
           SystemFolder() + ")";
}

}  // namespace

bool DynamicLibrary::Load(const std::string& name) {
    Release();
    error_.clear();
    const std::optional<std::u16string> utf16 = StrictUtf16(name);
    if (name.empty() || !utf16) {
        error_ = name + ": not a valid library name";
        return false;
    }
    const std::wstring wide(utf16->begin(), utf16->end());
    // The default search would also look in the current directory, where a DLL planted next
    // to a downloaded update file would then run with the user's rights. Only the folder of
    // the executable and System32 are searched; a loader too old for these flags fails the
    // load (ERROR_INVALID_PARAMETER) rather than falling back to the unsafe search.
    HMODULE module = LoadLibraryExW(
        wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        // Taken first: finding the places for the text makes calls of its own.
        const DWORD code = GetLastError();
        error_ = name + ": " + ErrorMessage(code) + SearchedPlaces(name);
        return false;
    }
    handle_ = module;
    return true;
}

DynamicLibrary::Symbol DynamicLibrary::Resolve(const char* name) {
    if (handle_ == nullptr) {
        error_ = std::string(name) + ": no library loaded";
        return nullptr;
    }
    FARPROC address = GetProcAddress(AsModule(handle_), name);
    if (address == nullptr) {
        error_ = std::string(name) + ": " + ErrorMessage(GetLastError());
        return nullptr;
    }
    // FARPROC and Symbol are both generic function pointer types; callers cast to the real
    // signature.
    return reinterpret_cast<Symbol>(address);
}

void DynamicLibrary::Release() {
    if (handle_ != nullptr) {
        FreeLibrary(AsModule(handle_));
        handle_ = nullptr;
    }
}

std::string DynamicLibrary::LoadedPath() const {
    return handle_ == nullptr ? std::string() : ModuleFile(AsModule(handle_));
}

}  // namespace tolvex
