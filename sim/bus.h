// Internal to the simulator, shared by its parts and never installed: the emulated bus's
// state and the helpers the device side, the driver functions and the installation share.
//
// The emulated bus. Host writes are processed synchronously: every byte the host sends is
// stamped with the time it reaches the device at the configured baud, the device's answers
// are stamped with the time they reach the host through the FTDI chip (a full 62-byte packet
// on the next 1 ms USB frame, anything less when the chip's latency timer runs out), and a
// read waits on a condition variable until the time its bytes are deliverable or its read
// total runs out. Time is "model time" in microseconds
// since the bus was installed; model time runs at 1/timescale of the real clock, and at time
// scale 0 it is a virtual clock that jumps to whatever a read waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/file_stamp.h"
#include "sim/simulator.h"
#include "sim/trace_file.h"

namespace tolvex::sim::detail {

using Micros = std::int64_t;
inline constexpr Micros kNever = INT64_MAX;

// Win32 error codes FT_W32_GetLastError reports.
inline constexpr D2xxDword kErrInvalidHandle = 6;
inline constexpr D2xxDword kErrGenFailure = 31;
inline constexpr D2xxDword kErrInvalidParameter = 87;
inline constexpr D2xxDword kErrOperationAborted = 995;
inline constexpr D2xxDword kErrIoIncomplete = 996;
inline constexpr D2xxDword kErrDeviceNotConnected = 1167;

// A reply byte on its way to the host: when it enters the FTDI chip and when the host's
// driver has it.
struct RxByte {
    std::uint8_t value;
    Micros arrival;
    Micros deliver;
};

struct PendingOp {
    bool isRead = false;
    std::uint8_t* buffer = nullptr;
    D2xxDword count = 0;
    Micros deadline = kNever;  // reads: when the read total runs out
};

enum class ParseState { Idle, GotX, Length, Payload, Sum, Tag, VerifyLo, VerifyHi, Discard };

struct Device {
    std::uint32_t location = 0;
    std::uint32_t board =
        0;                // which board this is, as the plugged file numbers it (SerialNumberOf)
    bool tolvex = false;  // the first BootloadersOf(scenario) devices carry the bootloader; the
                          // others are other FTDI gadgets
    Scenario scenario;    // as this device sees it: the plain keys with its own key@N applied
    bool present = true;  // on the bus: not vanished, not unplugged
    bool open = false;
    D2xxDcb dcb{};
    D2xxTimeouts timeouts{};
    std::deque<RxByte> rx;
    // The chip's packet towards the host that is being filled: how many bytes it holds and
    // when it goes. The latency timer restarts whenever the chip sends a packet, and when it
    // runs out the chip sends one (only the two status bytes if it holds no data); so while
    // nothing fills a packet, packets go every latencyMs from `timerStart`.
    bool batchOpen = false;
    std::uint32_t batchCount = 0;
    Micros batchDeliver = 0;
    Micros timerStart = 0;
    std::uint32_t latencyMs = 16;  // the chip keeps it until unplugged, across opens
    Micros hostTxFree = 0;         // the host-to-device wire is busy until then
    Micros deviceTxFree = 0;       // the device-to-host wire is busy until then
    ParseState state = ParseState::Idle;
    std::vector<std::uint8_t> command;
    Micros lastHeard = 0;
    // The bootloader's own state.
    std::uint32_t identifyShortLeft = 0;
    std::uint32_t nakLeft = 0;
    std::uint32_t blockIndex = 0;  // frames acknowledged since the last erase
    bool held = false;             // its hold has happened
    std::string flashPath;         // FlashPathOf: "" for none
    bool flashStarted = false;     // the flash file was created when the device was first opened
    std::ofstream flash;           // appended to as frames are accepted
    DeviceSnapshot seen;
};

struct HandleState {
    std::size_t device = 0;
    bool open = true;
    bool gone = false;  // its device was unplugged: the place may hold another board by now
    D2xxDword lastError = 0;
    std::map<D2xxOverlapped*, PendingOp> pending;
};

struct Bus {
    Scenario scenario;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    Micros virtualNow = 0;
    bool replaced = false;
    std::vector<Device> devices;
    std::map<std::uintptr_t, HandleState> handles;
    std::uintptr_t nextHandle = 0x5101;
    bool recording = false;  // Recording::On: Snapshot's lists are kept
    BusSnapshot seen;
    TraceFile trace;
    std::string traceTag;  // "[pid] " at the start of every line when processes share the file
    // The plugged file (Scenario::pluggedPath) as last read: its stamp, and the board it put
    // in each place.
    FileStamp pluggedStamp;
    std::vector<std::optional<std::uint32_t>> plugged;
};

// The installed bus; one lock guards it and everything reached through it.
extern std::mutex gMutex;
extern std::condition_variable gWake;
extern std::shared_ptr<Bus> gBus;

// --- Time ------------------------------------------------------------------------------------

Micros Now(const Bus& bus);
Micros FrameCeil(Micros t);
Micros Ms(std::uint32_t ms);

// Waits until model time `t`, or until the bus is replaced. False when it was replaced.
bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Bus>& bus, Micros t);

// --- Trace -----------------------------------------------------------------------------------

std::string Hex(std::uint64_t value);
std::string HexBytes(const std::uint8_t* bytes, std::size_t n);
std::string HandleText(D2xxHandle h);
// Whether a trace line goes anywhere (a trace file, or the recorded calls); lines that take
// work to build are built only then.
bool Tracing(const Bus& bus);
void Trace(Bus& bus, const std::string& line);

// A device's flash image: its file, if any, is created (or emptied) when the device is first
// opened; the erase empties it, an accepted frame appends to it (in memory only when
// recording; in the flash file, if any, always), and a close or a verify completes the file.
void StartFlashFile(Bus& bus, Device& d);
void EraseFlash(Bus& bus, Device& d);
void AppendFlash(Bus& bus, Device& d, const std::uint8_t* bytes, std::size_t n);
void CompleteFlashFile(Bus& bus, Device& d);

// --- The device side -------------------------------------------------------------------------

D2xxDcb InitialDcb();
bool LineOk(const D2xxDcb& dcb);
std::string IdentifierText(const Scenario& s);

// A device as it is plugged in: location `index`, carrying the bootloader or not, board
// `board` of that place.
Device PlugIn(const Scenario& scenario, std::uint32_t index, std::uint32_t board = 0);

// Reads the plugged file again (always with `force`, else only when its stamp changed) and
// takes out and puts in the devices it names: a device taken out goes as vanish_block makes it
// go (its handles fail from then on), a device put in is a new plug with a fresh bootloader
// state, whose flash file starts afresh when it is next opened. Nothing without a plugged
// file.
void RefreshPlugged(Bus& bus, bool force);

// When the chip's next packet goes if nothing fills one before: the first expiry of its
// latency timer after `t`.
Micros NextLatencyExpiry(const Device& d, Micros t);

// The chip's latency timer takes a new value (1..255 ms); it starts over with it on the next
// USB frame.
void SetLatencyTimer(Bus& bus, Device& d, std::uint32_t ms);

// The host's bytes go out on the wire at the configured baud. The bootloader understands them
// only when the line is set as it expects; otherwise it hears garbage and stays silent.
void HostSends(Bus& bus, Device& d, const std::uint8_t* bytes, std::size_t n);

// --- The driver's functions ----------------------------------------------------------------

// The table of every entry point, driving the installed bus; one object for the life of the
// process.
const D2xxEntryPoints& EntryPoints();

}  // namespace tolvex::sim::detail
