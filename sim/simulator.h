// The device simulator: an emulated USB bus of FTDI devices, the first of which (or the first
// K, with bootloaders=K) carry the Tolvex bootloader, each with a bootloader of its own. It
// stands where the FTDI driver stands. Tests use it in-process through the D2xxEntryPoints
// table that InstallSimulator returns; the shared driver library (libftd2xx.so / FTD2XX.DLL
// under <build>/sim/driver) exports the same functions to the real program and installs the
// scenario named by the TOLVEX_SIM environment variable.
//
// Threading: every function here and every entry point in the table may be called from any
// thread; one lock guards the installed bus. Nothing busy-waits: calls that wait do so on a
// condition variable with a deadline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/d2xx.h"
#include "link/d2xx_library.h"

namespace tolvex::sim {

enum class Model { Standard, Pro };  // identifier "m:9.0231" or "M:9.0231"

// Bootloader generation. A: erase ends with 0x4E and frames are tagged with the block index's
// low byte. B: erase ends with ACK (0x06) and frames are tagged with their sum's high byte.
enum class Generation { A, B };

// Which last frame byte the device accepts. FollowGeneration is the default.
enum class TagRule { FollowGeneration, Index, Sum, Any };

// How the device answers erase or verify.
enum class Answer { Ok, Nak, Silent };

// Which overlapped transfers return 0 with last error 997 and finish in
// FT_W32_GetOverlappedResult:
//   None:   nothing goes pending; a read waits inside FT_W32_ReadFile.
//   Reads:  a read that cannot be satisfied at once goes pending; writes finish at once.
//   Writes: every write goes pending; reads wait inside FT_W32_ReadFile.
//   All:    every read and every write goes pending.
enum class Pending { None, Reads, Writes, All };

// Driver calls a scenario can make fail (bits of Scenario::failCalls).
enum FailCall : std::uint32_t {
    kFailList = 1u << 0,          // FT_ListDevices returns 4 (I/O error)
    kFailOpen = 1u << 1,          // FT_W32_CreateFile returns the invalid handle
    kFailSetupComm = 1u << 2,     // FT_W32_SetupComm returns 0
    kFailGetCommState = 1u << 3,  // FT_W32_GetCommState returns 0
    kFailSetCommState = 1u << 4,  // FT_W32_SetCommState returns 0
    kFailSetCommMask = 1u << 5,   // FT_W32_SetCommMask returns 0
    kFailTimeouts = 1u << 6,      // FT_W32_SetCommTimeouts returns 0
    kFailClose = 1u << 7,         // FT_W32_CloseHandle returns 0 (the handle is released anyway)
    kFailGetLatency = 1u << 8,    // FT_GetLatencyTimer returns 4 (I/O error)
    kFailSetLatency = 1u << 9,    // FT_SetLatencyTimer returns 4 (I/O error), the timer unchanged
};

inline constexpr std::uint32_t kNakAlways = 0xFFFFFFFFu;

// A command whose answer the device holds back until a file appears (hold=..., hold_file=...),
// so that a test driving the built program in another process can act at a known point of
// the update: send a signal, change the update file, look at who holds what.
struct HoldPoint {
    enum class Command { Identify, Erase, Block, Verify };
    Command command = Command::Identify;
    std::uint32_t block = 0;  // for Block: the block index (frames acknowledged since the erase)
};

// One device-level key given for one device only (key@N=value): it overrides the plain key
// for device N. The value is text as in TOLVEX_SIM, applied when the bus is built.
struct DeviceKey {
    std::uint32_t device = 0;
    std::string key;
    std::string value;
};

// One simulated setup. Every field has the default a key-less scenario gets; the comment
// names the TOLVEX_SIM key that sets it. The bus-level fields (devices, bootloaders,
// failCalls, pending, timeScale, tracePath, flashPath) hold for the whole bus; the others
// describe each bootloader device, as overridden for one of them by deviceKeys
// (DeviceScenario gives the result).
struct Scenario {
    std::uint32_t devices = 1;                 // devices=N; 0 = no FTDI device at all
    std::uint32_t bootloaders = 1;             // bootloaders=K: the first K devices carry the
                                               // bootloader (at most `devices`; without the
                                               // key: 1, or 0 when devices=0)
    std::vector<DeviceKey> deviceKeys;         // key@N=value, in the order given
    Model model = Model::Standard;             // model=standard|pro
    std::optional<std::string> id;             // id=TEXT; sent as exactly 8 bytes (space-padded
                                               // or cut)
    Generation generation = Generation::A;     // generation=A|B
    TagRule tag = TagRule::FollowGeneration;   // tag=index|sum|any
    std::uint32_t identifyShort = 0;           // identify_short=K: first K answers are 7 bytes
    Answer erase = Answer::Ok;                 // erase=ok|nak|silent
    std::optional<std::uint32_t> nakBlock;     // nak_block=K
    std::uint32_t nakTimes = 1;                // nak_times=N|always (kNakAlways)
    std::optional<std::uint32_t> vanishBlock;  // vanish_block=K
    Answer verify = Answer::Ok;                // verify=ok|nak|silent
    std::uint32_t failCalls = 0;               // fail=list,open,... (FailCall bits)
    Pending pending = Pending::Reads;          // pending=none|reads|writes|all
    double timeScale = 1.0;                    // timescale=X; 0 = instant, 1 = real time
    std::uint32_t latencyMs = 16;              // latency_ms=N: the latency timer at power-on
    std::uint32_t latencyMinMs = 1;            // latency_min=N: the lowest value the chip takes
    std::uint32_t eraseMs = 1500;              // erase_ms=N: erase duration
    std::uint32_t keepAliveMs = 400;           // keepalive_ms=N: 0x16 interval during erase
    std::uint32_t identifyMs = 0;              // identify_ms=N: time to answer "XX"
    std::uint32_t programMs = 2;               // program_ms=N: programming time per block
    std::uint32_t verifyMs = 50;               // verify_ms=N: time to sum the flash at verify
    std::optional<HoldPoint> hold;             // hold=identify|erase|verify|block:K
    std::string holdFile;                      // hold_file=PATH: what releases the hold
    std::string tracePath;                     // trace=PATH: one line per driver call
    std::string flashPath;                     // flash=PATH: the flash image, written as
                                               // frames are accepted, complete at every close
                                               // and after every verify; with several
                                               // bootloaders one file per device (FlashPathOf)
    std::string pluggedPath;                   // plugged=PATH: which devices are on the bus
                                               // now (PluggedBoards), read again as the
                                               // driver lists and opens them; none: all of
                                               // them, for good

    bool Fails(FailCall call) const { return (failCalls & call) != 0; }
};

// Parses a TOLVEX_SIM value: either "key=value;key=value..." (';' or newlines between pairs,
// blanks around keys and values ignored, '#' starts a comment line) or, when the value holds
// no '=', the path of a file holding such text. Empty text is the default scenario. A
// device-level key may name one device, "key@N=value"; N must be a device that carries the
// bootloader. On failure returns false, leaves `out` untouched and explains in `error`.
// Blocks only while reading the file.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error);

// How many devices carry the bootloader: the first BootloadersOf(s) of them.
std::uint32_t BootloadersOf(const Scenario& scenario);

// The scenario as device `device` sees it: `scenario` with that device's key@N overrides
// applied in the order given (overrides that do not apply are skipped; ParseScenario only
// produces ones that do).
Scenario DeviceScenario(const Scenario& scenario, std::uint32_t device);

// The file that holds device `device`'s flash image, or "" when there is none (no flash key,
// or the device carries no bootloader). With one bootloader it is flashPath itself; with
// several, flashPath with ".N" before its extension: "f.bin" -> "f.0.bin", "f" -> "f.0".
std::string FlashPathOf(const Scenario& scenario, std::uint32_t device);

// What the bus keeps in memory of what it saw (Snapshot): the counters always; the trace
// lines, the host's bytes, the frames and the flash image only when recording. A long-lived
// bus that does not record stays the same size however many updates it serves.
enum class Recording { Off, On };

// Replaces the process's simulated bus with a fresh one built from `scenario` (any previous
// bus's open handles become invalid and waiting calls on it return) and returns the table of
// every entry point (link/d2xx_entry_points.inc) driving the installed bus. The table is the
// same object on every call and stays valid for the life of the process. Opens the trace file
// (truncated with one bootloader; appended to with several, as processes share it); a
// device's flash file is created or truncated when the device is first opened. Tests that
// look at Snapshot's lists install with Recording::On.
const D2xxEntryPoints& InstallSimulator(const Scenario& scenario, Recording recording);

// Location ids the simulated devices report: device i has 0x2111 + 0x100 * i.
std::uint32_t LocationIdOf(std::uint32_t deviceIndex);

// The serial number a device reports: "TVX" and its location id in five hex digits
// ("TVX02111"), or, for a board numbered in the plugged file ("2:15"), "TVB" and that number in
// five digits ("TVB00015"), so that a new board in the same place is another board.
std::string SerialNumberOf(std::uint32_t deviceIndex, std::uint32_t board = 0);

// What a plugged file says: for each of `devices` places, the board on the bus there (0 when
// the entry gives no number), or none. Entries are "N" or "N:B", separated by commas, blanks or
// line ends; an entry that is not one, or names no device, is left out and said in `ignored`.
std::vector<std::optional<std::uint32_t>> PluggedBoards(
    std::string_view text, std::uint32_t devices, std::vector<std::string>* ignored = nullptr);

// One XW frame as the Tolvex device received it, from 'X' to the tag byte.
struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;
    bool acked = false;  // false: answered 0x15 (or not at all when the device vanished)
};

// One handle FT_W32_CreateFile returned, in opening order.
struct HandleRecord {
    D2xxHandle handle = nullptr;
    std::uint32_t locationId = 0;
    std::uint32_t closes = 0;  // FT_W32_CloseHandle calls with this handle, failed ones too
};

// What one device has seen. The lists marked "recorded" stay empty unless the bus was
// installed with Recording::On.
struct DeviceSnapshot {
    std::vector<std::uint8_t> flash;           // recorded: bytes accepted since the last erase
    std::uint32_t deviceSum = 0;               // the device's own sum of the accepted bytes
    std::vector<ReceivedFrame> frames;         // recorded: every XW frame, NAKed ones included
    std::vector<std::uint8_t> hostBytes;       // recorded: every byte written to it, if it
                                               // carries the bootloader
    std::uint32_t identifyCount = 0;           // "XX" commands the device heard
    std::uint32_t eraseCount = 0;              // "XE" commands the device heard
    std::uint32_t verifyCount = 0;             // "XV" commands the device heard
    bool vanished = false;                     // the vanish fault has struck
    bool lineOk = false;                       // the last line settings let the device hear
    std::optional<D2xxDcb> lastDcb;            // the last block passed to FT_W32_SetCommState
    std::optional<D2xxTimeouts> lastTimeouts;  // the last FT_W32_SetCommTimeouts values
    std::uint32_t latencyMs = 0;               // the device's latency timer now
};

// What the whole bus has seen.
struct BusSnapshot {
    std::uint32_t opens = 0;            // handles successfully created, on any device
    std::uint32_t closes = 0;           // FT_W32_CloseHandle calls, failed ones too
    std::vector<HandleRecord> handles;  // recorded: per handle, in opening order
    std::uint32_t binds = 0;            // BindInProcess loads (Ok, MissingEntryPoint)
    std::uint32_t releases = 0;         // bindings released (through onRelease)
    D2xxDcb initialDcb{};               // what FT_W32_GetCommState reports before any set
    std::vector<std::string> calls;     // recorded: the trace lines (also without trace=)
};

// A copy of what the installed bus has seen, taken under its lock: one device's part and the
// bus's.
struct Snapshot : DeviceSnapshot, BusSnapshot {};

// Copies the installed bus's state, with the device part of device `device` (by default
// device 0, the first bootloader device). For a device the bus does not have, the device part
// is empty but for the power-on latency timer. Does not block beyond taking the lock.
Snapshot Inspect(std::uint32_t device = 0);

// Fills `out` for in-process use of the installed bus, as BindD2xx would for the real
// library: entryPoints = the simulator's table, detail = "in-process simulator", and an
// onRelease that counts the release (Snapshot::releases). `simulate` lets a test act out the
// loader's failures: NotFound leaves `out` empty and counts nothing; MissingEntryPoint acts
// out a library that loaded but lacks a name: no entry points, the missing name
// ("FT_W32_WaitCommEvent") in detail, yet a bind is counted and onRelease set, so a test sees
// whether the caller releases a failed binding.
D2xxBindResult BindInProcess(D2xxBinding& out, D2xxBindResult simulate = D2xxBindResult::Ok);

}  // namespace tolvex::sim
