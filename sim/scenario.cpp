// Reading a scenario from its TOLVEX_SIM text: "key=value;..." or a file holding that text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "sim/simulator.h"

namespace tolvex::sim {
namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool ParseCount(std::string_view v, std::uint32_t& out) {
    if (v.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc{} || end != v.data() + v.size()) {
        return false;
    }
    out = value;
    return true;
}

bool ParseScale(std::string_view v, double& out) {
    // from_chars for double is not in every standard library this builds with.
    const std::string text(v);
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    if (text.empty() || in.fail() || !in.eof() || !std::isfinite(value) || value < 0) {
        return false;
    }
    out = value;
    return true;
}

bool ParseAnswer(std::string_view v, Answer& out) {
    if (v == "ok") {
        out = Answer::Ok;
    } else if (v == "nak") {
        out = Answer::Nak;
    } else if (v == "silent") {
        out = Answer::Silent;
    } else {
        return false;
    }
    return true;
}

bool ParseHold(std::string_view v, std::optional<HoldPoint>& out) {
    HoldPoint hold;
    constexpr std::string_view kBlock = "block:";
    if (v == "identify") {
        hold.command = HoldPoint::Command::Identify;
    } else if (v == "erase") {
        hold.command = HoldPoint::Command::Erase;
    } else if (v == "verify") {
        hold.command = HoldPoint::Command::Verify;
    } else if (v.substr(0, kBlock.size()) == kBlock &&
               ParseCount(v.substr(kBlock.size()), hold.block)) {
        hold.command = HoldPoint::Command::Block;
    } else {
        return false;
    }
    out = hold;
    return true;
}

bool ParseFailList(std::string_view v, std::uint32_t& out) {
    static constexpr struct {
        std::string_view name;
        FailCall bit;
    } kNames[] = {
        {"list", kFailList},
        {"open", kFailOpen},
        {"setupcomm", kFailSetupComm},
        {"getcommstate", kFailGetCommState},
        {"setcommstate", kFailSetCommState},
        {"setcommmask", kFailSetCommMask},
        {"timeouts", kFailTimeouts},
        {"close", kFailClose},
        {"getlatency", kFailGetLatency},
        {"setlatency", kFailSetLatency},
    };
    std::uint32_t bits = 0;
    while (!v.empty()) {
        const auto comma = v.find(',');
        const std::string_view name = Trim(v.substr(0, comma));
        v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
        if (name.empty()) {
            continue;
        }
        bool known = false;
        for (const auto& entry : kNames) {
            if (entry.name == name) {
                bits |= entry.bit;
                known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    out = bits;
    return true;
}

bool ParseTag(std::string_view v, TagRule& out) {
    if (v == "index") {
        out = TagRule::Index;
    } else if (v == "sum") {
        out = TagRule::Sum;
    } else if (v == "any") {
        out = TagRule::Any;
    } else {
        return false;
    }
    return true;
}

bool ParsePending(std::string_view v, Pending& out) {
    if (v == "none") {
        out = Pending::None;
    } else if (v == "reads") {
        out = Pending::Reads;
    } else if (v == "writes") {
        out = Pending::Writes;
    } else if (v == "all") {
        out = Pending::All;
    } else {
        return false;
    }
    return true;
}

bool ParseBounded(std::string_view v, std::uint32_t& out, std::uint32_t low, std::uint32_t high) {
    std::uint32_t value = 0;
    if (!ParseCount(v, value) || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// Whether a key describes the whole bus or each bootloader device; only the latter can name
// one device (key@N).
enum class Level { Bus, Device };

struct KeyRule {
    std::string_view name;
    Level level;
    bool (*apply)(std::string_view value, Scenario& s);  // false: a bad value
};

// Every key TOLVEX_SIM knows.
constexpr std::uint32_t kMaxDevices = 16;
constexpr KeyRule kKeys[] = {
    {"devices", Level::Bus,
     [](std::string_view v, Scenario& s) { return ParseBounded(v, s.devices, 0, kMaxDevices); }},
    {"bootloaders", Level::Bus,
     [](std::string_view v, Scenario& s) {
         return ParseBounded(v, s.bootloaders, 0, kMaxDevices);
     }},
    {"model", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.model = v == "pro" ? Model::Pro : Model::Standard;
         return v == "standard" || v == "pro";
     }},
    {"id", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.id = std::string(v);
         return true;
     }},
    {"generation", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.generation = (v == "B" || v == "b") ? Generation::B : Generation::A;
         return v == "A" || v == "B" || v == "a" || v == "b";
     }},
    {"tag", Level::Device, [](std::string_view v, Scenario& s) { return ParseTag(v, s.tag); }},
    {"identify_short", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseCount(v, s.identifyShort); }},
    {"erase", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseAnswer(v, s.erase); }},
    {"nak_block", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.nakBlock = 0u;
         return ParseCount(v, *s.nakBlock);
     }},
    {"nak_times", Level::Device,
     [](std::string_view v, Scenario& s) {
         if (v == "always") {
             s.nakTimes = kNakAlways;
             return true;
         }
         return ParseCount(v, s.nakTimes);
     }},
    {"vanish_block", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.vanishBlock = 0u;
         return ParseCount(v, *s.vanishBlock);
     }},
    {"verify", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseAnswer(v, s.verify); }},
    {"fail", Level::Bus,
     [](std::string_view v, Scenario& s) { return ParseFailList(v, s.failCalls); }},
    {"pending", Level::Bus,
     [](std::string_view v, Scenario& s) { return ParsePending(v, s.pending); }},
    {"timescale", Level::Bus,
     [](std::string_view v, Scenario& s) { return ParseScale(v, s.timeScale); }},
    {"latency_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseBounded(v, s.latencyMs, 1, 255); }},
    {"latency_min", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseBounded(v, s.latencyMinMs, 1, 255); }},
    {"erase_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseCount(v, s.eraseMs); }},
    {"keepalive_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseBounded(v, s.keepAliveMs, 1, UINT32_MAX); }},
    {"identify_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseCount(v, s.identifyMs); }},
    {"program_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseCount(v, s.programMs); }},
    {"verify_ms", Level::Device,
     [](std::string_view v, Scenario& s) { return ParseCount(v, s.verifyMs); }},
    {"hold", Level::Device, [](std::string_view v, Scenario& s) { return ParseHold(v, s.hold); }},
    {"hold_file", Level::Device,
     [](std::string_view v, Scenario& s) {
         s.holdFile = std::string(v);
         return !s.holdFile.empty();
     }},
    {"trace", Level::Bus,
     [](std::string_view v, Scenario& s) {
         s.tracePath = std::string(v);
         return true;
     }},
    {"flash", Level::Bus,
     [](std::string_view v, Scenario& s) {
         s.flashPath = std::string(v);
         return true;
     }},
    {"plugged", Level::Bus,
     [](std::string_view v, Scenario& s) {
         s.pluggedPath = std::string(v);
         return !s.pluggedPath.empty();
     }},
};

const KeyRule* FindKey(std::string_view name) {
    for (const KeyRule& rule : kKeys) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

// Applies one key=value pair ("key@N" names one device); false with an explanation for an
// unknown key, a bad value or a key that cannot name a device.
bool Apply(std::string_view key, std::string_view v, Scenario& s, std::string& error) {
    const auto at = key.find('@');
    const std::string_view name = Trim(key.substr(0, at));
    const KeyRule* rule = FindKey(name);
    if (rule == nullptr) {
        error = "unknown key '" + std::string(name) + "'";
        return false;
    }
    if (at == std::string_view::npos) {
        if (!rule->apply(v, s)) {
            error = "bad value '" + std::string(v) + "' for " + std::string(name);
            return false;
        }
        return true;
    }
    if (rule->level == Level::Bus) {
        error = "'" + std::string(name) + "' holds for the whole bus: " + std::string(key) +
                " cannot name one device";
        return false;
    }
    std::uint32_t device = 0;
    if (!ParseCount(Trim(key.substr(at + 1)), device)) {
        error = "'" + std::string(key) + "': '" + std::string(Trim(key.substr(at + 1))) +
                "' is not a device number";
        return false;
    }
    // The value is checked now, against a scratch scenario; it is applied when the bus is
    // built, over the device's copy of the plain keys.
    Scenario scratch;
    if (!rule->apply(v, scratch)) {
        error = "bad value '" + std::string(v) + "' for " + std::string(key);
        return false;
    }
    s.deviceKeys.push_back(DeviceKey{device, std::string(name), std::string(v)});
    return true;
}

// The checks that need the whole text: how many devices there are, which carry the
// bootloader, and each device's hold with its release file.
bool CheckWhole(const Scenario& s, std::string& error) {
    if (s.bootloaders > s.devices) {
        error = "bootloaders=" + std::to_string(s.bootloaders) +
                " is more than devices=" + std::to_string(s.devices);
        return false;
    }
    for (const DeviceKey& k : s.deviceKeys) {
        const std::string named = k.key + "@" + std::to_string(k.device);
        if (k.device >= s.devices) {
            error = named + ": there is no device " + std::to_string(k.device) +
                    " (devices=" + std::to_string(s.devices) + ")";
            return false;
        }
        if (k.device >= s.bootloaders) {
            error = named + ": device " + std::to_string(k.device) +
                    " carries no bootloader (bootloaders=" + std::to_string(s.bootloaders) + ")";
            return false;
        }
    }
    const auto paired = [](const Scenario& d) { return d.hold.has_value() == !d.holdFile.empty(); };
    if (!paired(s)) {
        error = "hold and hold_file go together";
        return false;
    }
    for (std::uint32_t i = 0; i < s.bootloaders; ++i) {
        if (!paired(DeviceScenario(s, i))) {
            error = "hold and hold_file go together (device " + std::to_string(i) + ")";
            return false;
        }
    }
    return true;
}

bool ParseText(std::string_view text, Scenario& out, std::string& error) {
    Scenario s;
    bool bootloadersGiven = false;
    while (!text.empty()) {
        const auto end = text.find_first_of(";\n");
        const std::string_view pair = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (pair.empty() || pair.front() == '#') {
            continue;
        }
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            error = "'" + std::string(pair) + "' is not key=value";
            return false;
        }
        const std::string_view key = Trim(pair.substr(0, eq));
        if (!Apply(key, Trim(pair.substr(eq + 1)), s, error)) {
            return false;
        }
        bootloadersGiven = bootloadersGiven || key == "bootloaders";
    }
    if (!bootloadersGiven) {
        s.bootloaders = std::min<std::uint32_t>(1, s.devices);  // a bus without devices has none
    }
    if (!CheckWhole(s, error)) {
        return false;
    }
    out = std::move(s);
    return true;
}

}  // namespace

bool ParseScenario(std::string_view text, Scenario& out, std::string& error) {
    const std::string_view trimmed = Trim(text);
    // A value that names an existing file is read as that file's text; the key=value form
    // never names a file because it always holds '='.
    if (!trimmed.empty() && trimmed.find('=') == std::string_view::npos) {
        std::ifstream file{std::string(trimmed), std::ios::binary};
        if (!file) {
            error = "'" + std::string(trimmed) + "' is neither key=value text nor a readable file";
            return false;
        }
        std::ostringstream content;
        content << file.rdbuf();
        if (!ParseText(content.str(), out, error)) {
            error = std::string(trimmed) + ": " + error;
            return false;
        }
        return true;
    }
    return ParseText(trimmed, out, error);
}

std::uint32_t BootloadersOf(const Scenario& scenario) {
    return std::min(scenario.bootloaders, scenario.devices);
}

Scenario DeviceScenario(const Scenario& scenario, std::uint32_t device) {
    Scenario own = scenario;
    own.deviceKeys.clear();
    for (const DeviceKey& k : scenario.deviceKeys) {
        const KeyRule* rule = FindKey(k.key);
        if (k.device != device || rule == nullptr || rule->level != Level::Device) {
            continue;
        }
        Scenario trial = own;
        if (rule->apply(k.value, trial)) {
            own = std::move(trial);
        }
    }
    return own;
}

std::string FlashPathOf(const Scenario& scenario, std::uint32_t device) {
    const std::uint32_t bootloaders = BootloadersOf(scenario);
    if (scenario.flashPath.empty() || device >= bootloaders) {
        return {};
    }
    if (bootloaders == 1) {
        return scenario.flashPath;
    }
    // The extension is the last dot of the file's own name, unless that name starts with it.
    const std::string& path = scenario.flashPath;
    const auto separator = path.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        dot = path.size();
    }
    return path.substr(0, dot) + "." + std::to_string(device) + path.substr(dot);
}

}  // namespace tolvex::sim
