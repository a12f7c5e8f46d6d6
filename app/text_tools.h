// Text helpers of the window logic and both views. They only compute: any thread. UTF-8 and
// UTF-16 are the core's (os/utf16.h: Utf8, Utf16): a path that is not valid text becomes one
// with U+FFFD in it, which names no file, and the update says "File not readable!".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/utf16.h"

namespace tolvex::app {

// The longest name part the window shows, in UTF-16 code units.
inline constexpr std::size_t kMaxNamePart = 256;

// The file name part of `path`: everything after the last '\', ':' or '/', the whole path
// when none occurs, empty when the path ends in one; cut to kMaxNamePart code units (never
// between the two halves of a surrogate pair).
//
// '/' counts everywhere: it is the POSIX separator, Windows accepts it too, and Qt's file
// dialog returns "C:/fw/new.tvu" even on Windows.
std::u16string NamePart(std::u16string_view path);

// The accelerator character a caption marks with '&' ("&Update" -> 'U'), upper-cased for
// ASCII letters; 0 when there is none. "&&" is a literal '&'.
char16_t AcceleratorOf(std::u16string_view caption);

// A dialog filter written as "Description|patterns|Description|patterns" (patterns separated
// by ';'), as pairs.
struct FilterEntry {
    std::u16string description;
    std::u16string patterns;
};
std::vector<FilterEntry> FilterEntries(std::u16string_view pipeFilter);

}  // namespace tolvex::app
