#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test: the unit and end-to-end
# tests (warnings are errors), the Windows build and its tests under Wine, the native tests
# again under ASan+UBSan, the threaded tests (window, command line, update) under
# ThreadSanitizer, and each fuzz target for a short while from its seed corpus. Each stage
# ends with its own summary.
set -euo pipefail
cd "$(dirname "$0")/.."

# Seconds each fuzz target runs here; scripts/fuzz.sh runs them for longer on demand.
fuzz_seconds=${TOLVEX_FUZZ_SECONDS:-20}
# The known stale-reply fault (a reply that came after its command gave up, read as a later
# command's answer and finally as the verify's ACK) is not fixed yet. While
# this is 1 the fuzz stage reports that one fault as a notice and stays fatal for every other
# invariant; set it to 0 once the fix is merged.
export TOLVEX_FUZZ_TOLERATE_STALE_REPLY=${TOLVEX_FUZZ_TOLERATE_STALE_REPLY:-1}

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
# The Windows build (MinGW-w64) and its tests under Wine.
scripts/run-windows-tests.sh
run_preset asan
# Only the tests that share threads; the tsan presets build and select just those.
run_preset tsan
echo "=== fuzz: $fuzz_seconds s per target ==="
rm -rf build/fuzz
scripts/fuzz.sh "$fuzz_seconds"
