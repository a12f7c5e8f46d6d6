// The driver's entry points for a stand-in object in tests. D2xxEntryPoints holds plain
// function pointers, so a table cannot carry an object: each entry forwards its call to the
// object `Current` returns at the time of the call, through the member function of the same
// name (FT_W32_CreateFile, ..., FT_SetLatencyTimer). Built from the one list of entry points;
// an entry the stand-in has no member for stays empty, as with a driver that lacks the name.
// Used by the scriptable fake (link/tests/fake_d2xx.h) and the fuzz device
// (tests/fuzz/fuzz_device.h).
#pragma once

#include "link/d2xx.h"

namespace tolvex::testing {

template <typename StandIn, StandIn& (*Current)()>
class D2xxForwardingTable {
  public:
    // The same table object on every call, for the life of the process.
    static const D2xxEntryPoints& Get() {
        static const D2xxEntryPoints table = [] {
            D2xxEntryPoints t;
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    if constexpr (requires { &StandIn::NAME; }) {                    \
        t.NAME = &Forward_##NAME;                                    \
    }
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
            return t;
        }();
        return table;
    }

  private:
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    static RESULT TOLVEX_D2XX_CALL Forward_##NAME PARAMETERS {       \
        return Current().NAME ARGUMENTS;                             \
    }
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
};

}  // namespace tolvex::testing
