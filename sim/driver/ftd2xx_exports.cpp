// The simulator behind the FTDI driver's names, for the real program to load in place of
// FTD2XX.DLL / libftd2xx.so. The scenario comes from the TOLVEX_SIM environment variable,
// read once, at the first call. Built three times from this one file, differing only in what
// they export: complete, without FT_W32_WaitCommEvent (refused by the program), and with the
// required names only (used without the latency timer).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/driver/pin_library.h"
#include "sim/simulator.h"

#if defined(_WIN32)
// The names are exported through the module-definition file, undecorated.
#define TOLVEX_SIM_EXPORT
#else
#define TOLVEX_SIM_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using namespace tolvex;

const D2xxEntryPoints& Driver() {
    static const D2xxEntryPoints& table = [] {
        // Keep the emulated device for the life of the process, as real hardware stays
        // plugged in while the program loads and releases its driver for every update.
        tolvex::sim::PinThisLibrary();
        sim::Scenario scenario;
        const char* value = std::getenv("TOLVEX_SIM");
        std::string error;
        if (value != nullptr && !sim::ParseScenario(value, scenario, error)) {
            std::fprintf(stderr,
                         "tolvex simulator: TOLVEX_SIM is not usable (%s); simulating a bus "
                         "with no device\n",
                         error.c_str());
            scenario = sim::Scenario{};
            scenario.devices = 0;
        }
        // A process may run many updates: the library keeps nothing per call in memory, and
        // its trace and flash files are written as it goes.
        return std::cref(sim::InstallSimulator(scenario, sim::Recording::Off));
    }();
    return table;
}

}  // namespace

// Every entry point of the table, forwarding to the installed bus. Which of them the library
// exports is the build's choice (tolvex_sim_driver's WITHOUT list in sim/CMakeLists.txt): a
// linker version script, or the module-definition file on Windows.
extern "C" {
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    TOLVEX_SIM_EXPORT RESULT TOLVEX_D2XX_CALL NAME PARAMETERS {      \
        return Driver().NAME ARGUMENTS;                              \
    }
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
}  // extern "C"
