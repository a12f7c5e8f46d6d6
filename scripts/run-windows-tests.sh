#!/usr/bin/env bash
# Cross-compiles the Windows build with MinGW-w64 (preset `mingw`) and runs its tests under
# Wine: the unit tests, the command line's end-to-end tests with the simulator as FTD2XX.DLL,
# the Windows-only tests (safe DLL search, non-ANSI paths, share-read lock), and the window
# tolvex-update.exe driven as a user would, inside a virtual X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/virtual-display.sh
. scripts/wine-prefix.sh

scripts/install-deps.sh windows

cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    stop_virtual_display
}
trap cleanup EXIT
# The window needs a display: one of our own for the whole run, started before Wine so that
# Wine's desktop process draws on it too.
start_virtual_display

# Wine's own state lives under build/ and is kept between runs: only the first run pays for
# creating it. It must match the test preset's WINEPREFIX.
prepare_wine_prefix "$PWD/build/wineprefix"
# The first Windows program in a session starts Wine's background services (services.exe,
# winedevice.exe, ...), which live as long as the server and inherit that program's output.
# Were that a test, CTest would wait for the test's output to close until they die; so start
# them here, with their output going nowhere.
"$wine64" wineboot </dev/null >/dev/null 2>&1

jobs=$(nproc)
echo "=== mingw: configure, build, test (Windows x64 under Wine) ==="
rm -rf build/mingw
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ctest --preset mingw -j "$jobs"
