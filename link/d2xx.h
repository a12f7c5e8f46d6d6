// The driver's Win32-style interface as this program uses it, declared here from what the
// calls take and return. DWORD, ULONG and BOOL are 32 bits wide on every platform the driver
// ships for, so they are spelled as fixed-width types; handles and overlapped records are
// pointer-sized. On Windows the driver exports its functions with the WINAPI (stdcall)
// convention; elsewhere the platform's C convention applies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define TOLVEX_D2XX_CALL __stdcall
#else
#define TOLVEX_D2XX_CALL
#endif

namespace tolvex {

using D2xxDword = std::uint32_t;   // DWORD / ULONG
using D2xxBool = std::int32_t;     // BOOL: nonzero is success
using D2xxStatus = std::uint32_t;  // FT_STATUS: 0 is success
using D2xxHandle = void*;          // FT_HANDLE

// A handle with all bits set means "not open" (the driver's INVALID_HANDLE_VALUE).
inline D2xxHandle D2xxInvalidHandle() {
    return reinterpret_cast<D2xxHandle>(~std::uintptr_t{0});
}

// FT_ListDevices flags. With kD2xxListNumberOnly the first argument points to a 32-bit count;
// with kD2xxListByIndex the first argument is the device's index itself and the second points
// to what the low bits ask for: a 32-bit location id, or a buffer for a NUL-terminated serial
// number (at most 16 characters) or description (at most 64). The same low bits tell
// FT_W32_CreateFile how to read its name argument.
inline constexpr D2xxDword kD2xxListNumberOnly = 0x80000000u;
inline constexpr D2xxDword kD2xxListByIndex = 0x40000000u;
inline constexpr D2xxDword kD2xxOpenBySerialNumber = 0x00000001u;
inline constexpr D2xxDword kD2xxOpenByDescription = 0x00000002u;
inline constexpr D2xxDword kD2xxOpenByLocation = 0x00000004u;

// FT_W32_CreateFile arguments.
inline constexpr D2xxDword kD2xxGenericRead = 0x80000000u;
inline constexpr D2xxDword kD2xxGenericWrite = 0x40000000u;
inline constexpr D2xxDword kD2xxOpenExisting = 3u;
inline constexpr D2xxDword kD2xxAttributeNormal = 0x00000080u;
inline constexpr D2xxDword kD2xxFlagOverlapped = 0x40000000u;

// FT_W32_PurgeComm mask bits.
inline constexpr D2xxDword kD2xxPurgeTxClear = 0x0004u;
inline constexpr D2xxDword kD2xxPurgeRxClear = 0x0008u;

// FT_W32_GetLastError: the overlapped transfer is still under way.
inline constexpr D2xxDword kD2xxIoPending = 997u;

// The Win32 OVERLAPPED record (the Offset/OffsetHigh pair shares its storage with a pointer).
struct D2xxOverlapped {
    std::uintptr_t internal;
    std::uintptr_t internalHigh;
    D2xxDword offset;
    D2xxDword offsetHigh;
    void* event;
};

// The Win32 serial device control block, 28 bytes. The flag word is kept whole and read
// through the masks below, so the layout does not depend on a compiler's bit-field order.
struct D2xxDcb {
    std::uint32_t length;
    std::uint32_t baudRate;
    std::uint32_t flags;
    std::uint16_t reserved;
    std::uint16_t xonLimit;
    std::uint16_t xoffLimit;
    std::uint8_t byteSize;
    std::uint8_t parity;
    std::uint8_t stopBits;
    char xonChar;
    char xoffChar;
    char errorChar;
    char eofChar;
    char evtChar;
    std::uint16_t reserved1;
};
static_assert(sizeof(D2xxDcb) == 28, "the device control block is 28 bytes");

inline constexpr std::uint32_t kDcbBinary = 1u << 0;
inline constexpr std::uint32_t kDcbParityCheck = 1u << 1;
inline constexpr std::uint32_t kDcbOutxCtsFlow = 1u << 2;
inline constexpr std::uint32_t kDcbOutxDsrFlow = 1u << 3;
inline constexpr std::uint32_t kDcbDtrControlMask = 3u << 4;
inline constexpr std::uint32_t kDcbDsrSensitivity = 1u << 6;
inline constexpr std::uint32_t kDcbTxContinueOnXoff = 1u << 7;
inline constexpr std::uint32_t kDcbOutX = 1u << 8;
inline constexpr std::uint32_t kDcbInX = 1u << 9;
inline constexpr std::uint32_t kDcbErrorChar = 1u << 10;
inline constexpr std::uint32_t kDcbNullStrip = 1u << 11;
inline constexpr std::uint32_t kDcbRtsControlMask = 3u << 12;
inline constexpr std::uint32_t kDcbAbortOnError = 1u << 14;

inline constexpr std::uint8_t kDcbNoParity = 0;
inline constexpr std::uint8_t kDcbOneStopBit = 0;

// Five millisecond values, in the order the driver takes them.
struct D2xxTimeouts {
    D2xxDword readInterval;
    D2xxDword readTotalMultiplier;
    D2xxDword readTotalConstant;
    D2xxDword writeTotalMultiplier;
    D2xxDword writeTotalConstant;
};

// The entry points' function types, one per row of link/d2xx_entry_points.inc, named after
// the function: d2xx_fn::FT_W32_CreateFile is the type of a pointer to FT_W32_CreateFile.
namespace d2xx_fn {
extern "C" {
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    using NAME = RESULT(TOLVEX_D2XX_CALL*) PARAMETERS;
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
}
}  // namespace d2xx_fn

// Whether the program can do without an entry point.
enum class D2xxNeed {
    Required,  // a driver that lacks it is refused: "Error interfacing FTD2XX.DLL"
    Optional,  // a driver that lacks it is used without it
};

struct D2xxEntryPointName {
    const char* name;
    D2xxNeed need;
};

// Every entry point's name and need, in the order they are resolved: the fourteen required
// ones, then the optional ones.
inline constexpr auto kD2xxEntryPoints = std::to_array<D2xxEntryPointName>({
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) {#NAME, D2xxNeed::NEED},
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
});

inline constexpr std::size_t kD2xxRequiredCount = [] {
    std::size_t n = 0;
    for (const D2xxEntryPointName& entry : kD2xxEntryPoints) {
        n += entry.need == D2xxNeed::Required ? 1 : 0;
    }
    return n;
}();
static_assert(kD2xxRequiredCount == 14, "a driver must export exactly these fourteen names");

// The resolved entry points, one field per name. A missing optional entry point is nullptr.
struct D2xxEntryPoints {
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) d2xx_fn::NAME NAME = nullptr;
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY

    friend bool operator==(const D2xxEntryPoints&, const D2xxEntryPoints&) = default;
};

// Calls visit(const D2xxEntryPointName&, field) for each entry point of `table` (a
// D2xxEntryPoints, const or not) in table order, and stops at the first call that returns
// false; returns whether every call returned true.
template <typename Table, typename Visit>
bool ForEachD2xxEntryPoint(Table& table, Visit&& visit) {
    static_assert(std::is_same_v<std::remove_const_t<Table>, D2xxEntryPoints>);
    std::size_t index = 0;
#define TOLVEX_D2XX_ENTRY(NEED, NAME, RESULT, PARAMETERS, ARGUMENTS) \
    if (!visit(kD2xxEntryPoints[index++], table.NAME)) {             \
        return false;                                                \
    }
#include "link/d2xx_entry_points.inc"
#undef TOLVEX_D2XX_ENTRY
    return true;
}

}  // namespace tolvex
