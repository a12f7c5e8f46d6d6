#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test: the unit and end-to-end
# tests (warnings are errors), tolvex-flash through the real Linux USB stack in a QEMU guest,
# the Windows build and its tests under Wine, the packages (the Debian package installed on
# this machine and purged again, the Windows installer and zips under Wine), the native tests
# again under ASan+UBSan, the threaded tests (window, command line, update) under
# ThreadSanitizer, and each fuzz target for a short while from its seed corpus. Each stage ends
# with its own summary.
set -euo pipefail
cd "$(dirname "$0")/.."

# Seconds each fuzz target runs here; scripts/fuzz.sh runs them for longer on demand.
fuzz_seconds=${TOLVEX_FUZZ_SECONDS:-20}

scripts/install-deps.sh test

jobs=$(nproc)
run_preset() {
    local preset=$1
    echo "=== $preset: configure, build, test ==="
    rm -rf "build/$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

run_preset ci
# tolvex-flash of that build in a Linux guest, through xHCI, usbcore, usbserial and ftdi_sio.
scripts/run-vm-tests.sh build/ci
# The Windows build (MinGW-w64) and its tests under Wine.
scripts/run-windows-tests.sh
# The packages, built from scratch and tested as a user installs them.
scripts/package.sh
scripts/test-packages.sh
run_preset asan
# Only the tests that share threads; the tsan presets build and select just those.
run_preset tsan
echo "=== fuzz: $fuzz_seconds s per target ==="
rm -rf build/fuzz
scripts/fuzz.sh "$fuzz_seconds"
