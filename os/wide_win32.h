// Windows' wide strings: UTF-16 in wchar_t, which on Windows is 16 bits wide. The conversions
// every Windows file needs between them, the core's UTF-8 and the window's char16_t text, so
// that none writes its own (os/utf16.h does the encoding). Windows only.
#pragma once

#include <string>
#include <string_view>

#include "os/utf16.h"

namespace tolvex {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t holds UTF-16");

inline std::wstring Wide(std::u16string_view text) {
    return {text.begin(), text.end()};
}
inline std::u16string Utf16Of(std::wstring_view text) {
    return {text.begin(), text.end()};
}
// UTF-8 and a wide string; an invalid sequence becomes U+FFFD either way (see Utf16, Utf8).
inline std::wstring WideOfUtf8(std::string_view utf8) {
    return Wide(Utf16(utf8));
}
inline std::string Utf8Of(std::wstring_view text) {
    return Utf8(Utf16Of(text));
}

}  // namespace tolvex
