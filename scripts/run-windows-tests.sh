#!/usr/bin/env bash
# Cross-compiles the Windows build with MinGW-w64 (preset `mingw`) and runs its tests under
# Wine: the unit tests, the command line's end-to-end tests with the simulator as FTD2XX.DLL,
# the Windows-only tests (safe DLL search, non-ANSI paths, share-read lock), and the window
# tolvex-update.exe driven as a user would, inside a virtual X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows

# The window needs a display: a virtual X server of our own for the whole run, started before
# Wine so that Wine's desktop process draws on it too.
xdir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xdir/display" >"$xdir/log" 2>&1 &
xvfb=$!
wineserver=
cleanup() {
    [ -z "$wineserver" ] || "$wineserver" -k >/dev/null 2>&1 || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$xdir"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$xdir/display" ] && break; sleep 0.1; done
[ -s "$xdir/display" ] || { echo "run-windows-tests: Xvfb did not start" >&2; cat "$xdir/log" >&2; exit 1; }
export DISPLAY=":$(cat "$xdir/display")"

# Wine's own state lives under build/ and is kept between runs: only the first run pays for
# creating it. It must match the test preset's WINEPREFIX.
export WINEPREFIX="$PWD/build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: console programs need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINELOADER="$wine64"
export WINESERVER="$wineserver"

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== mingw: creating the Wine prefix (first run only) ==="
    "$wine64" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
fi
# One persistent server for the whole run; otherwise every Windows process would start and
# stop its own and pay for it in seconds. (It exits with 2 when one already serves the prefix,
# e.g. after an interrupted run; that one is used and stopped at the end.)
"$wineserver" -p || [ $? -eq 2 ]
# Fonts pinned in the prefix, so that what the window tests measure does not depend on which
# fonts the machine has: Wine's own (window frames, boxes, dialogs) and DejaVu Sans standing in
# for Verdana, the form's face, which Debian cannot ship.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
cp -f /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf "$fonts/"
"$wine64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Verdana /t REG_SZ \
    /d 'DejaVu Sans' /f >/dev/null 2>&1
# Xvfb has no window manager: without this, Wine would wait for one (about a second) whenever
# a window shows or hides.
"$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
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
