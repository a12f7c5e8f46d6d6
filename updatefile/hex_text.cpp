#include "updatefile/hex_text.h"

#include <algorithm>
#include <vector>

namespace tolvex {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    text.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0Fu];
    }
    return text;
}

bool ParseHexText(std::string_view text, std::uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) {
        return false;
    }
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int high = DigitValue(text[2 * i]);
        const int low = DigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

}  // namespace tolvex
