// Installing a simulated bus, and what the public header offers on the installed one.
#include <locale>
#include <sstream>

#include "sim/bus.h"

namespace tolvex::sim {

using namespace detail;

namespace {

std::string ScenarioSummary(const Scenario& s) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "devices=" << s.devices;
    if (BootloadersOf(s) > 1) {
        text << " bootloaders=" << BootloadersOf(s);
    }
    text << " model=" << (s.model == Model::Pro ? "pro" : "standard") << " id=\""
         << IdentifierText(s) << "\" generation=" << (s.generation == Generation::A ? "A" : "B")
         << " timescale=" << s.timeScale << " latency_ms=" << s.latencyMs
         << " latency_min=" << s.latencyMinMs << " fail=" << Hex(s.failCalls);
    if (!s.pluggedPath.empty()) {
        text << " plugged=" << s.pluggedPath;
    }
    for (const DeviceKey& k : s.deviceKeys) {
        text << " " << k.key << "@" << k.device << "=" << k.value;
    }
    return text.str();
}

}  // namespace

const D2xxEntryPoints& InstallSimulator(const Scenario& scenario, Recording recording) {
    auto bus = std::make_shared<Bus>();
    bus->scenario = scenario;
    bus->recording = recording == Recording::On;
    for (std::uint32_t i = 0; i < scenario.devices; ++i) {
        bus->devices.push_back(PlugIn(scenario, i));
        // With a plugged file only the devices it names are on the bus.
        bus->devices.back().present = scenario.pluggedPath.empty();
    }
    bus->seen.initialDcb = InitialDcb();
    if (!scenario.tracePath.empty()) {
        // With several bootloaders each worker process, one per device, has a bus of its own
        // and writes the same trace: none may empty it, and each line says whose it is.
        const bool shared = BootloadersOf(scenario) > 1;
        bus->trace.Open(scenario.tracePath, !shared);
        if (shared) {
            bus->traceTag = "[" + std::to_string(CurrentProcessId()) + "] ";
        }
    }
    std::lock_guard lock(gMutex);
    if (gBus) {
        gBus->replaced = true;
    }
    gBus = std::move(bus);
    Trace(*gBus, "# simulator installed: " + ScenarioSummary(scenario));
    RefreshPlugged(*gBus, true);
    gWake.notify_all();
    return EntryPoints();
}

std::uint32_t LocationIdOf(std::uint32_t deviceIndex) {
    return 0x2111u + 0x100u * deviceIndex;
}

Snapshot Inspect(std::uint32_t device) {
    std::lock_guard lock(gMutex);
    Snapshot seen;
    if (!gBus) {
        return seen;
    }
    static_cast<BusSnapshot&>(seen) = gBus->seen;
    if (device < gBus->devices.size()) {
        static_cast<DeviceSnapshot&>(seen) = gBus->devices[device].seen;
    } else {
        seen.latencyMs = gBus->scenario.latencyMs;
    }
    return seen;
}

D2xxBindResult BindInProcess(D2xxBinding& out, D2xxBindResult simulate) {
    out.entryPoints = D2xxEntryPoints{};
    out.onRelease = nullptr;
    if (simulate == D2xxBindResult::NotFound) {
        out.detail = "in-process simulator: library not found (simulated)";
        return simulate;
    }
    std::lock_guard lock(gMutex);
    std::shared_ptr<Bus> bus = gBus;
    if (bus) {
        ++bus->seen.binds;
    }
    out.onRelease = [bus] {
        if (bus) {
            std::lock_guard relock(gMutex);
            ++bus->seen.releases;
        }
    };
    if (simulate == D2xxBindResult::MissingEntryPoint) {
        // Loaded, but a name is missing: the binding still holds the library, so the caller's
        // release of a failed binding can be seen.
        out.detail = "FT_W32_WaitCommEvent";
        return simulate;
    }
    out.entryPoints = EntryPoints();
    out.detail = "in-process simulator";
    return D2xxBindResult::Ok;
}

}  // namespace tolvex::sim
