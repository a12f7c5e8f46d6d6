// The device side: the FTDI chip's packets towards the host and the emulated Tolvex
// bootloader that hears the host's bytes and answers them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "sim/bus.h"

namespace tolvex::sim::detail {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kBusy = 0x16;
constexpr std::uint8_t kEraseDoneA = 0x4E;
constexpr std::uint8_t kCommandStart = 0x58;  // 'X'
constexpr std::uint32_t kMaxFramePayload = 250;
constexpr std::uint32_t kDeviceBaud = 500000;
// The FTDI chip sends a USB packet of 64 bytes, two of which are modem status: 62 data bytes.
constexpr std::uint32_t kChipPacketData = 62;
// The bootloader drops a half-received command after this much silence on the line.
constexpr Micros kCommandTimeoutUs = 100000;
// How often a held answer looks for its release file, and for how long at most.
constexpr auto kHoldPoll = std::chrono::milliseconds(10);
constexpr auto kHoldLimit = std::chrono::seconds(60);

double ByteTimeUs(std::uint32_t baud) {
    // One start bit, eight data bits, one stop bit.
    return baud == 0 ? 1e9 : 10.0 * 1e6 / static_cast<double>(baud);
}

// The device sends one byte that is ready at `readyAt`; the FTDI chip passes it on to the
// host with its next USB packet: at once (on the next 1 ms frame) when 62 bytes are waiting,
// else when its latency timer runs out. The timer counts from the last packet the chip sent,
// not from the byte's arrival (FTDI's application note AN232B-04), so a lone byte waits
// anything from nothing to a whole latency period.
void Reply(Device& d, std::uint8_t value, Micros readyAt) {
    const Micros start = std::max(readyAt, d.deviceTxFree);
    const Micros arrival = start + static_cast<Micros>(std::llround(ByteTimeUs(kDeviceBaud)));
    d.deviceTxFree = arrival;
    Micros deliver = 0;
    if (d.batchOpen && arrival < d.batchDeliver && d.batchCount < kChipPacketData) {
        ++d.batchCount;
        deliver = d.batchDeliver;
        if (d.batchCount == kChipPacketData) {
            // A full packet goes at once, and restarts the timer.
            deliver = FrameCeil(arrival);
            const std::size_t earlier = std::min<std::size_t>(kChipPacketData - 1, d.rx.size());
            for (std::size_t i = d.rx.size() - earlier; i < d.rx.size(); ++i) {
                d.rx[i].deliver = std::min(d.rx[i].deliver, deliver);
            }
            d.batchOpen = false;
            d.timerStart = deliver;
        }
    } else {
        d.batchOpen = true;
        d.batchCount = 1;
        d.batchDeliver = NextLatencyExpiry(d, arrival);
        deliver = d.batchDeliver;
    }
    d.rx.push_back(RxByte{value, arrival, deliver});
    gWake.notify_all();
}

// Holds the answer to the command the scenario names until its release file exists. The wait
// is in real time, inside the host's write and under the bus lock: it stops the program at a
// known point, which is what it is for; the test in another process creates the file. Each
// hold happens once, and gives up after kHoldLimit so a broken test cannot hang.
void HoldIfAsked(Bus& bus, Device& d, HoldPoint::Command command, std::uint32_t block = 0) {
    const auto& hold = d.scenario.hold;
    if (d.held || !hold || hold->command != command ||
        (command == HoldPoint::Command::Block && hold->block != block)) {
        return;
    }
    d.held = true;
    const std::string& file = d.scenario.holdFile;
    Trace(bus, "# holding the answer until " + file + " exists");
    const auto giveUp = std::chrono::steady_clock::now() + kHoldLimit;
    std::error_code error;
    while (!std::filesystem::exists(file, error)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            Trace(bus, "# hold given up: " + file + " never appeared");
            return;
        }
        std::this_thread::sleep_for(kHoldPoll);
    }
    Trace(bus, "# hold released");
}

void Identify(Bus& bus, Device& d, Micros t) {
    HoldIfAsked(bus, d, HoldPoint::Command::Identify);
    ++d.seen.identifyCount;
    const std::string id = IdentifierText(d.scenario);
    std::size_t n = 8;
    if (d.identifyShortLeft > 0) {
        --d.identifyShortLeft;
        n = 7;
    }
    for (std::size_t i = 0; i < n; ++i) {
        Reply(d, static_cast<std::uint8_t>(id[i]), t + Ms(d.scenario.identifyMs));
    }
}

void Erase(Bus& bus, Device& d, Micros t) {
    HoldIfAsked(bus, d, HoldPoint::Command::Erase);
    ++d.seen.eraseCount;
    EraseFlash(bus, d);
    d.blockIndex = 0;
    d.nakLeft = d.scenario.nakTimes;
    const Scenario& s = d.scenario;
    if (s.erase == Answer::Silent) {
        return;
    }
    for (Micros k = Ms(s.keepAliveMs); k < Ms(s.eraseMs); k += Ms(s.keepAliveMs)) {
        Reply(d, kBusy, t + k);
    }
    const std::uint8_t done = s.generation == Generation::A ? kEraseDoneA : kAck;
    Reply(d, s.erase == Answer::Ok ? done : kNak, t + Ms(s.eraseMs));
}

bool TagAccepted(const Scenario& s, std::uint8_t tag, std::uint32_t index, std::uint32_t sum) {
    TagRule rule = s.tag;
    if (rule == TagRule::FollowGeneration) {
        rule = s.generation == Generation::A ? TagRule::Index : TagRule::Sum;
    }
    switch (rule) {
        case TagRule::Index:
            return tag == (index & 0xFFu);
        case TagRule::Sum:
            return tag == ((sum >> 8) & 0xFFu);
        default:
            return true;
    }
}

void RecordFrame(const Bus& bus, Device& d, const std::vector<std::uint8_t>& frame, bool acked) {
    if (bus.recording) {
        d.seen.frames.push_back(ReceivedFrame{frame, acked});
    }
}

void Vanish(Bus& bus, Device& d) {
    d.seen.vanished = true;
    d.present = false;
    d.rx.clear();
    for (auto& [value, h] : bus.handles) {
        if (&bus.devices[h.device] == &d) {
            h.lastError = kErrDeviceNotConnected;
        }
    }
    gWake.notify_all();
}

void FrameComplete(Bus& bus, Device& d, Micros t) {
    const std::vector<std::uint8_t>& f = d.command;
    const std::size_t n = f[2];
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += f[3 + i];
    }
    const std::uint32_t index = d.blockIndex;
    HoldIfAsked(bus, d, HoldPoint::Command::Block, index);
    const Scenario& s = d.scenario;
    if (s.vanishBlock && *s.vanishBlock == index) {
        RecordFrame(bus, d, f, false);
        Vanish(bus, d);
        return;
    }
    bool good = f[3 + n] == (sum & 0xFFu) && TagAccepted(s, f[4 + n], index, sum);
    if (good && s.nakBlock && *s.nakBlock == index && d.nakLeft > 0) {
        if (d.nakLeft != kNakAlways) {
            --d.nakLeft;
        }
        good = false;
    }
    RecordFrame(bus, d, f, good);
    if (!good) {
        Reply(d, kNak, t);
        return;
    }
    AppendFlash(bus, d, f.data() + 3, n);
    d.seen.deviceSum += sum;
    ++d.blockIndex;
    Reply(d, kAck, t + Ms(s.programMs));
}

void Verify(Bus& bus, Device& d, Micros t) {
    HoldIfAsked(bus, d, HoldPoint::Command::Verify);
    ++d.seen.verifyCount;
    const std::uint32_t hostSum =
        static_cast<std::uint32_t>(d.command[2]) | (static_cast<std::uint32_t>(d.command[3]) << 8);
    CompleteFlashFile(bus, d);
    const Scenario& s = d.scenario;
    if (s.verify == Answer::Silent) {
        return;
    }
    const bool ok = s.verify == Answer::Ok && hostSum == (d.seen.deviceSum & 0xFFFFu);
    Reply(d, ok ? kAck : kNak, t + Ms(s.verifyMs));
}

// The bootloader hears one byte that arrived at `t`. Unknown commands are ignored: it waits
// for the next 'X'.
void Hear(Bus& bus, Device& d, std::uint8_t b, Micros t) {
    if (d.state != ParseState::Idle && t - d.lastHeard > kCommandTimeoutUs) {
        d.state = ParseState::Idle;
    }
    d.lastHeard = t;
    switch (d.state) {
        case ParseState::Idle:
            if (b == kCommandStart) {
                d.command.assign(1, b);
                d.state = ParseState::GotX;
            }
            break;
        case ParseState::GotX:
            d.command.push_back(b);
            d.state = ParseState::Idle;
            if (b == 'X') {
                Identify(bus, d, t);
            } else if (b == 'E') {
                Erase(bus, d, t);
            } else if (b == 'W') {
                d.state = ParseState::Length;
            } else if (b == 'V') {
                d.state = ParseState::VerifyLo;
            }
            break;
        case ParseState::Length:
            d.command.push_back(b);
            if (b == 0 || b > kMaxFramePayload) {
                // Without a sane length the frame's end is unknown: refuse it and ignore the
                // rest of what the host is sending now.
                RecordFrame(bus, d, d.command, false);
                Reply(d, kNak, t);
                d.state = ParseState::Discard;
            } else {
                d.state = ParseState::Payload;
            }
            break;
        case ParseState::Payload:
            d.command.push_back(b);
            if (d.command.size() == 3u + d.command[2]) {
                d.state = ParseState::Sum;
            }
            break;
        case ParseState::Sum:
            d.command.push_back(b);
            d.state = ParseState::Tag;
            break;
        case ParseState::Tag:
            d.command.push_back(b);
            d.state = ParseState::Idle;
            FrameComplete(bus, d, t);
            break;
        case ParseState::VerifyLo:
            d.command.push_back(b);
            d.state = ParseState::VerifyHi;
            break;
        case ParseState::VerifyHi:
            d.command.push_back(b);
            d.state = ParseState::Idle;
            Verify(bus, d, t);
            break;
        case ParseState::Discard:
            break;
    }
}

}  // namespace

Micros NextLatencyExpiry(const Device& d, Micros t) {
    const Micros period = Ms(std::max<std::uint32_t>(d.latencyMs, 1));
    const Micros since = std::max<Micros>(t - d.timerStart, 0);
    return d.timerStart + (since / period + 1) * period;
}

void SetLatencyTimer(Bus& bus, Device& d, std::uint32_t ms) {
    d.latencyMs = ms;
    d.timerStart = FrameCeil(Now(bus));
    d.seen.latencyMs = ms;
}

D2xxDcb InitialDcb() {
    // Deliberately unsuitable in every field the program must set (9600 baud, 7 data bits,
    // even parity, two stop bits, parity checking, XON/XOFF both ways, null stripping), with
    // distinctive values elsewhere, so a program that forgets a field, or clobbers one it
    // should leave, shows.
    D2xxDcb dcb{};
    dcb.length = sizeof(D2xxDcb);
    dcb.baudRate = 9600;
    dcb.flags =
        kDcbBinary | kDcbParityCheck | (1u << 4) | kDcbOutX | kDcbInX | kDcbNullStrip | (1u << 12);
    dcb.xonLimit = 2048;
    dcb.xoffLimit = 512;
    dcb.byteSize = 7;
    dcb.parity = 2;
    dcb.stopBits = 2;
    dcb.xonChar = 0x11;
    dcb.xoffChar = 0x13;
    dcb.errorChar = '?';
    dcb.eofChar = 0x1A;
    dcb.evtChar = 0x0D;
    return dcb;
}

bool LineOk(const D2xxDcb& dcb) {
    return dcb.baudRate == kDeviceBaud && dcb.byteSize == 8 && dcb.parity == kDcbNoParity &&
           dcb.stopBits == kDcbOneStopBit && (dcb.flags & (kDcbOutX | kDcbInX)) == 0;
}

Device PlugIn(const Scenario& scenario, std::uint32_t index, std::uint32_t board) {
    Device d;
    d.location = LocationIdOf(index);
    d.board = board;
    d.tolvex = index < BootloadersOf(scenario);
    d.scenario = d.tolvex ? DeviceScenario(scenario, index) : scenario;
    d.dcb = InitialDcb();
    d.latencyMs = d.scenario.latencyMs;  // the chip's power-on value
    d.seen.latencyMs = d.latencyMs;
    d.identifyShortLeft = d.scenario.identifyShort;
    d.nakLeft = d.scenario.nakTimes;
    d.flashPath = FlashPathOf(scenario, index);
    return d;
}

std::string IdentifierText(const Scenario& s) {
    std::string id = s.id ? *s.id : (s.model == Model::Pro ? "M:9.0231" : "m:9.0231");
    id.resize(8, ' ');
    return id;
}

void HostSends(Bus& bus, Device& d, const std::uint8_t* bytes, std::size_t n) {
    const Micros start = std::max(Now(bus), d.hostTxFree);
    const double byteUs = ByteTimeUs(d.dcb.baudRate);
    const bool understood = d.tolvex && LineOk(d.dcb);
    Micros arrival = start;
    for (std::size_t i = 0; i < n && d.present; ++i) {
        arrival = start + static_cast<Micros>(std::llround(static_cast<double>(i + 1) * byteUs));
        if (understood) {
            Hear(bus, d, bytes[i], arrival);
        }
    }
    d.hostTxFree = arrival;
    if (!understood) {
        d.state = ParseState::Idle;
    }
    if (d.state == ParseState::Discard) {
        d.state = ParseState::Idle;
    }
}

}  // namespace tolvex::sim::detail
