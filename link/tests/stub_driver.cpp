// A driver library that exports every entry point and does nothing, so that binding can be
// tested through the real loader. Each function answers StubAnswer(its name).
#include "link/tests/stub_driver.h"

#include <type_traits>

#if defined(_WIN32)
#define TOLVEX_STUB_EXPORT __declspec(dllexport)
#else
#define TOLVEX_STUB_EXPORT __attribute__((visibility("default")))
#endif

using namespace tolvex;

namespace {

template <typename... Arguments>
void Ignore(const Arguments&...) {}

template <typename Result>
Result Answer(std::uint32_t value) {
    if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(std::uintptr_t{value});
    } else {
        return static_cast<Result>(value);
    }
}

}  // namespace

extern "C" {
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    TOLVEX_STUB_EXPORT RESULT TOLVEX_D2XX_CALL NAME PARAMETERS {     \
        Ignore ARGUMENTS;                                            \
        return Answer<RESULT>(testing::StubAnswer(#NAME));           \
    }
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
}
