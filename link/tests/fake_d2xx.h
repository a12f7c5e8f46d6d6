// A scriptable stand-in for the FTDI driver, for tests of everything above the driver table.
//
// D2xxEntryPoints holds plain function pointers, so the fake is one process-wide instance:
//
//     FakeD2xx& fake = FakeD2xx::Reset();     // a fresh device, every earlier setting gone
//     fake.QueueReply({0x06});                // what the device will answer
//     D2xxLink link;
//     ConnectHardware(fake.Table(), link);
//     ... fake.Calls(), fake.Written(), fake.CloseCount(handle) ...
//
// Every call is recorded in order with its arguments. The device side is a queue of reply
// chunks: a read takes bytes from the front chunk only, up to the count asked for, so a chunk
// shorter than the read gives a short read (what the driver returns when its read total
// timeout runs out) and the next chunk is what arrives after that. FT_W32_PurgeComm leaves
// the queue alone (the chunks stand for what the device sends later). Reset() must not run
// while a Link made from the old fake is still open. Not thread-safe: the link is only ever
// driven from one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/d2xx.h"

namespace tolvex::testing {

// One recorded driver call.
struct FakeCall {
    std::string name;             // e.g. "FT_W32_SetupComm"
    D2xxHandle handle = nullptr;  // the handle passed (nullptr for FT_ListDevices/CreateFile)
    // The other scalar arguments in the order the function takes them; pointers that carry
    // a value (the device index, the location id used as a name) appear as that value:
    //   FT_ListDevices            {index, flags}
    //   FT_W32_CreateFile         {name, access, share, security, creation, flags, template}
    //   FT_W32_SetupComm          {readQueue, writeQueue}
    //   FT_W32_SetCommMask, FT_W32_PurgeComm   {mask}
    //   FT_W32_WriteFile, FT_W32_ReadFile      {count, address of the overlapped record}
    //   FT_W32_GetOverlappedResult             {address of the overlapped record, wait}
    //   FT_SetLatencyTimer                     {milliseconds}
    std::vector<std::uint64_t> args;
    std::optional<D2xxDcb> dcb;            // SetCommState: as passed; GetCommState: as returned
    std::optional<D2xxTimeouts> timeouts;  // SetCommTimeouts
    std::vector<std::uint8_t> bytes;       // WriteFile: the bytes passed
    bool overlappedZeroed = false;         // Write/ReadFile: the record was all zero on entry
};

class FakeD2xx {
  public:
    // Replaces the process's fake with a fresh one and returns it.
    static FakeD2xx& Reset();
    // The current fake (created on first use).
    static FakeD2xx& Instance();
    // Every entry point of the driver, all driving Instance().
    static const D2xxEntryPoints& Table();

    // --- Set-up -----------------------------------------------------------------------------

    // The listed devices by location id, index 0 first. Default: one device, 0x00000021.
    // Listed by index, device i has the serial number SerialNumberOf(i) and the description
    // "Fake device i"; the number-only flag gives their count.
    void SetDevices(std::vector<D2xxDword> locationIds) { devices_ = std::move(locationIds); }
    static std::string SerialNumberOf(std::size_t index);

    // The block GetCommState returns until SetCommState changes it. The default is a
    // plausible driver state with flow-control and stripping bits set, 9600 baud, 7E2.
    D2xxDcb& DeviceDcb() { return dcb_; }

    // Fails the nth call (1-based) of `function`, or every call when nth is 0. How it fails
    // fits the function: FT_ListDevices and the latency calls return `code` as their status,
    // FT_W32_CreateFile returns the all-bits-set handle, the others return zero;
    // FT_W32_GetLastError then reports `code` (its own failure returns `code`). A failed
    // Write/ReadFile moves no data; a failed FT_SetLatencyTimer changes nothing.
    void FailCall(std::string_view function, int nth = 0, D2xxDword code = kDefaultError);

    // Reads and/or writes complete pending: the call returns zero, GetLastError gives 997,
    // and GetOverlappedResult with the same record performs the transfer.
    void SetPending(bool reads, bool writes) {
        pendingReads_ = reads;
        pendingWrites_ = writes;
    }

    // Every write reports at most this many bytes as gone out (and only those are recorded
    // in Written()).
    void LimitWrites(std::uint32_t maxBytes) { writeLimit_ = maxBytes; }

    // Appends one chunk the device sends. An empty chunk is a read that runs out of time with
    // nothing: whatever is queued after it comes late.
    void QueueReply(std::vector<std::uint8_t> chunk);
    void QueueReply(std::string_view text);
    std::size_t QueuedChunks() const { return replies_.size(); }

    // Runs after each completed write with the bytes that went out; may queue replies.
    std::function<void(FakeD2xx&, const std::vector<std::uint8_t>&)> onWrite;

    // --- Inspection -------------------------------------------------------------------------

    const std::vector<FakeCall>& Calls() const { return calls_; }
    std::vector<std::string> CallNames() const;
    int CountCalls(std::string_view function) const;
    // The calls of one function, in order.
    std::vector<FakeCall> CallsOf(std::string_view function) const;

    // Bytes that went out: all writes as one stream, and per write call.
    const std::vector<std::uint8_t>& Written() const { return written_; }
    const std::vector<std::vector<std::uint8_t>>& Writes() const { return writes_; }

    // Handles handed out by CreateFile, in order, and how often each was closed.
    const std::vector<D2xxHandle>& OpenedHandles() const { return opened_; }
    int CloseCount(D2xxHandle handle) const;
    int TotalCloses() const;
    // The location id each handle was opened by.
    D2xxDword LocationOf(D2xxHandle handle) const;

    static constexpr D2xxDword kDefaultError = 4;  // any code other than 997
    static constexpr D2xxStatus kDeviceNotFound = 2;

    // The chip's latency timer: 16 ms unless set here or by FT_SetLatencyTimer.
    std::uint8_t& LatencyTimer() { return latencyMs_; }

    // --- The driver functions (called through Table()), one per entry point ------------------
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) RESULT NAME PARAMETERS;
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY

  private:
    struct FailRule {
        std::string function;
        int nth;
        D2xxDword code;
    };
    struct PendingTransfer {
        D2xxOverlapped* overlapped;
        bool isRead;
        void* buffer;
        D2xxDword count;
    };

    FakeD2xx();
    FakeCall& Record(std::string_view function, D2xxHandle handle,
                     std::vector<std::uint64_t> args = {});
    // True when the call just recorded must fail; sets the last error.
    bool ShouldFail(std::string_view function);
    D2xxDword DoRead(void* buffer, D2xxDword count);
    D2xxDword DoWrite(const void* buffer, D2xxDword count);

    std::vector<D2xxDword> devices_{0x00000021u};
    D2xxDcb dcb_{};
    std::vector<FailRule> failRules_;
    bool pendingReads_ = false;
    bool pendingWrites_ = false;
    std::optional<std::uint32_t> writeLimit_;
    std::deque<std::vector<std::uint8_t>> replies_;
    std::optional<PendingTransfer> pending_;
    D2xxDword lastError_ = 0;
    std::uint8_t latencyMs_ = 16;

    std::vector<FakeCall> calls_;
    std::vector<std::uint8_t> written_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::vector<D2xxHandle> opened_;
    std::map<D2xxHandle, D2xxDword> locations_;
    std::map<D2xxHandle, int> closes_;
};

}  // namespace tolvex::testing
