// Bytes as hex digits and back: how a digest or a header travels as text (the --info output,
// the JSON result, a checked file's description handed to another process).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex {

// Two lower-case hex digits per byte.
std::string HexText(const std::uint8_t* bytes, std::size_t n);
// Exactly 2 * n hex digits, upper or lower case, into `out`; false for anything else (and
// `out` is then left as it was).
bool ParseHexText(std::string_view text, std::uint8_t* out, std::size_t n);

template <std::size_t N>
std::string HexText(const std::array<std::uint8_t, N>& bytes) {
    return HexText(bytes.data(), N);
}

template <std::size_t N>
bool ParseHexText(std::string_view text, std::array<std::uint8_t, N>& out) {
    return ParseHexText(text, out.data(), N);
}

}  // namespace tolvex
