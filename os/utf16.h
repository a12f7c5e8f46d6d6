// UTF-8 and UTF-16: the core keeps text and paths in UTF-8; Windows' wide calls and the
// window's toolkits take UTF-16. Pure computation: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvex {

inline constexpr bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline constexpr bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// UTF-16 to UTF-8 and back. A lone surrogate, or each byte of an invalid sequence (cut short,
// overlong, an encoded surrogate, beyond U+10FFFF), becomes U+FFFD: for text that is shown,
// and for a path, which then names no file, so that opening it fails.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);

// UTF-8 to UTF-16, or nothing when `utf8` holds an invalid sequence: for a path handed to the
// system, where a replacement character could spell the name of some other file.
std::optional<std::u16string> StrictUtf16(std::string_view utf8);

}  // namespace tolvex
