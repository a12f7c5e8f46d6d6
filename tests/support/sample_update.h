// The bytes of a valid update file for tests: a header, pseudo-random payload bytes (always
// the same for a size) and the trailer as the payload's last four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updatefile/update_file.h"

namespace tolvex::testing {

// `payload`: bytes after the header, the trailer included (at least 4).
inline std::string SampleUpdateFile(std::size_t payload,
                                    std::string_view header = kStandardHeader) {
    std::string bytes(header);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i + kUpdateTrailer.size() < payload; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 24);
    }
    for (const auto byte : kUpdateTrailer) {
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

}  // namespace tolvex::testing
