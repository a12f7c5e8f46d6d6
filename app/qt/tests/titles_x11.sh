#!/usr/bin/env bash
# The real tolvex-update on a virtual X server: every window and box title is exactly its
# caption, as the window manager and the taskbar get it (Qt would append an application
# display name there, which no in-process test sees). The simulator stands in for the driver.
#
# Usage: titles_x11.sh TOLVEX_UPDATE TVU_SAMPLE DRIVER_DIR
set -euo pipefail
app=$1 sample=$2 driver=$3
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "titles_x11: $tool is missing (scripts/install-deps.sh test)"; exit 1; }
done

. "$(dirname "$0")/../../../scripts/virtual-display.sh"
. "$(dirname "$0")/x11_window.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display
"$sample" --payload 2000 "$work/fw.tvu" >/dev/null

fail() {
    echo "titles_x11: FAIL: $*"
    sed "s/^/titles_x11: program: /" "$work/app.log"
    exit 1
}

# start SCENARIO [FILE]: the program on the simulator; sets $app_pid and $form
start() {
    LD_LIBRARY_PATH="$driver" TOLVEX_SIM="$1" QT_QPA_PLATFORM=xcb "$app" ${2:+"$2"} \
        >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    form=$(window_titled "$app_pid" 'Tolvex USB Ver. 1.00C') ||
        fail "no window titled exactly \"Tolvex USB Ver. 1.00C\": $(titles_of "$app_pid")"
    sleep 0.5  # the first paint
}

expect_box() {  # TITLE
    window_titled "$app_pid" "$1" >/dev/null ||
        fail "no box titled exactly \"$1\"; titles: $(titles_of "$app_pid")"
    echo "titles_x11: \"$1\" ok"
}

start 'timescale=0;erase=nak' "$work/fw.tvu"
click_button "$form"
expect_box '!!! ERROR !!!'
kill "$app_pid"

start 'timescale=0' "$work/fw.tvu"
click_button "$form"
expect_box '--- OK ---'
kill "$app_pid"

start 'timescale=0'
click_button "$form"
expect_box 'Select the file to update the Tolvex hardware'
kill "$app_pid"
echo "titles_x11: every title exact"
