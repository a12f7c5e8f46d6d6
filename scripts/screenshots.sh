#!/usr/bin/env bash
# Takes the README's pictures of both windows, each the real program on a sample update file
# with the device simulator standing in for FTDI's driver, on a virtual X server (Xvfb):
#   docs/screenshots/idle.png            the Qt window (Linux) as it starts
#   docs/screenshots/transfer.png        the Qt window in the middle of a transfer
#   docs/screenshots/win32-idle.png      the Win32 window (tolvex-update.exe under Wine, in a
#                                        Wine desktop that draws the frame and the taskbar)
#   docs/screenshots/win32-transfer.png  the Win32 window in the middle of a transfer
# The clicks on the button are real pointer clicks (xdotool); the programs have no test hooks.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (the Qt build, default build/dev, configured with
# the dev preset when it does not exist yet; the Windows build is build/mingw, likewise)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/virtual-display.sh
. scripts/wine-prefix.sh

scripts/install-deps.sh build screenshots windows

build=${1:-build/dev}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset dev >/dev/null
    build=build/dev
fi
cmake --build "$build" --target tolvex-update tvu-sample tolvex_sim_driver -j "$(nproc)"
build=$(cd "$build" && pwd)
[ -f build/mingw/CMakeCache.txt ] || cmake --preset mingw >/dev/null
cmake --build build/mingw --target tolvex-update tolvex_sim_driver -j "$(nproc)"
mingw=$root/build/mingw

work=$(mktemp -d)
apps=()
wine_started=
cleanup() {
    for pid in "${apps[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -z "$wine_started" ] || "$wineserver" -k >/dev/null 2>&1 || true
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display
# A file large enough that the transfer lasts a while at the simulator's real-time speed
# (erase 1.5 s, the transfer some 25 s more).
sample=tolvex-hardware-1.00C.tvu
"$build/bin/tvu-sample" --payload 240000 "$work/$sample" >/dev/null

# The Qt window. SpeedButton1 lies at 134,88 (232 x 65) in the window.
LD_LIBRARY_PATH="$build/sim/driver" TOLVEX_SIM="erase_ms=1500" "$build/bin/tolvex-update" \
    "$work/$sample" >/dev/null 2>&1 &
apps+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name "Tolvex USB Ver. 1.00C" | head -n 1)
sleep 1  # let the first paint finish
import -window "$window" "$work/idle.png"
xdotool mousemove --window "$window" 250 120 click 1
sleep 5
import -window "$window" "$work/transfer.png"
kill "${apps[@]}" 2>/dev/null || true

# The Win32 window, in a Wine desktop of 640 x 480 with its taskbar (which shows the
# application's title). The form is centred: its button's middle lies about at 320,205.
prepare_wine_prefix "$root/build/wineprefix-screenshots"
wine_started=1
mkdir -p "$work/win"
cp "$mingw/bin/tolvex-update.exe" "$mingw/sim/driver/FTD2XX.DLL" "$work/$sample" "$work/win/"
(cd "$work/win" && TOLVEX_SIM="erase_ms=1500" exec "$wine64" explorer /desktop=shell,640x480 \
    tolvex-update.exe "$sample" >/dev/null 2>&1) &
apps+=($!)
desktop=$(timeout 60 xdotool search --sync --onlyvisible --name "Wine desktop" | head -n 1)
sleep 3  # Wine's desktop and the window paint
import -window "$desktop" "$work/win32-idle.png"
xdotool mousemove --window "$desktop" 320 205 click 1
sleep 5
import -window "$desktop" "$work/win32-transfer.png"

mkdir -p "$root/docs/screenshots"
for shot in idle transfer win32-idle win32-transfer; do
    convert "$work/$shot.png" -strip "$root/docs/screenshots/$shot.png"
    echo "screenshots: docs/screenshots/$shot.png ($(identify -format '%wx%h' "$root/docs/screenshots/$shot.png"))"
done
