// What each function of the stub driver library answers: a value of its own, so a test can
// tell that a resolved function is the library's and the right one.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/d2xx.h"

namespace tolvex::testing {

constexpr std::uint32_t StubAnswer(std::string_view name) {
    std::uint32_t index = 0;
    while (index < kD2xxEntryPoints.size() && kD2xxEntryPoints[index].name != name) {
        ++index;
    }
    return 0x5700u + index;
}

}  // namespace tolvex::testing
