// What the fuzz targets share: invariant checks that abort (libFuzzer then keeps the input as
// a crash), the input written to a file the update can open, and a probe for descriptors a
// run left open. The fuzz build is Linux only (clang's libFuzzer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvex::fuzz {

// Reports a broken invariant on stderr and aborts.
[[noreturn]] void Violation(const char* what, const char* file, int line);

#define TOLVEX_FUZZ_CHECK(condition, what) \
    ((condition) ? static_cast<void>(0) : ::tolvex::fuzz::Violation((what), __FILE__, __LINE__))

// Writes `size` bytes into this process's scratch file (replacing what it held) and returns
// its path. The file lives in a folder of its own under TMPDIR (unset: /dev/shm where it
// exists, else /tmp), removed at exit.
const std::string& WriteScratchFile(const std::uint8_t* data, std::size_t size);

// The descriptor number the next open would get. A run that leaves a descriptor open makes
// it change (descriptors are handed out lowest first).
int LowestFreeDescriptor();

}  // namespace tolvex::fuzz
