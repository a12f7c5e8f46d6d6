#!/usr/bin/env bash
# The real tolvex-update on a virtual X server, with what the desktop around it would do on
# two private buses: on the system bus a stand-in for logind records the inhibitor locks that
# keep the computer awake during an update, and when each lock's descriptor was closed; on
# the session bus a dock's listener records the launcher entry's progress signals. The
# simulated device holds one answer while the test looks. Cases: an update that succeeds, one
# that fails (the error box), the window closed mid-transfer, and no system bus at all.
#
# Usage: desktop_x11.sh TOLVEX_UPDATE TVU_SAMPLE DRIVER_DIR WORK_DIR
set -euo pipefail
app=$1 sample=$2 driver=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "desktop_x11: $tool is missing (scripts/install-deps.sh test)"; exit 1; }
done
. "$here/../../../scripts/virtual-display.sh"
. "$here/../../../tests/support/private_bus.sh"
. "$here/x11_window.sh"

rm -rf "$work"
mkdir -p "$work"
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    stop_private_buses
    stop_virtual_display
}
trap cleanup EXIT

fail() {
    echo "desktop_x11: FAIL: $*"
    echo "--- logind:"; cat "$work/logind.log" 2>/dev/null
    echo "--- launcher:"; cat "$work/launcher.log" 2>/dev/null
    echo "--- program:"; cat "$work/app.log" 2>/dev/null
    exit 1
}

# waits (at most 30 s) until FILE holds COUNT lines matching the extended regular expression
wait_lines() {  # FILE PATTERN COUNT
    for _ in $(seq 600); do
        [ "$(grep -Ec -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.05
    done
    fail "'$2' did not appear $3 time(s) in $1"
}

# the stand-in's record: LOCKS taken in all so far, RELEASED of them let go
locks_are() {  # TAKEN RELEASED WHEN
    local taken released
    taken=$(grep -c '^inhibit ' "$work/logind.log" || true)
    released=$(grep -c '^released ' "$work/logind.log" || true)
    [ "$taken" = "$1" ] && [ "$released" = "$2" ] ||
        fail "$3: expected $1 lock(s) taken and $2 released, logind has: $(tr '\n' ';' <"$work/logind.log")"
}

start_virtual_display
start_private_bus system "$work"
start_stand_in logind "$work/logind.log"
start_private_bus session "$work"
start_stand_in launcher "$work/launcher.log"
"$sample" --payload 60000 "$work/fw.tvu" >/dev/null

# start SCENARIO: the program on the simulator with the update file; sets $app_pid and $form
start() {
    rm -f "$work/release" "$work/trace.txt"
    LD_LIBRARY_PATH="$driver" TOLVEX_SIM="timescale=0;trace=$work/trace.txt;$1" \
        QT_QPA_PLATFORM=xcb "$app" "$work/fw.tvu" >"$work/app.log" 2>&1 &
    app_pid=$!
    form=$(window_titled "$app_pid" 'Tolvex USB Ver. 1.00C') ||
        fail "no window: $(titles_of "$app_pid")"
    sleep 0.5  # the first paint
    launcher_from=$(($(wc -l <"$work/launcher.log") + 1))
}

held_answer() {  # SCENARIO KEY: hold the answer to it until $work/release exists
    echo "hold=$1;hold_file=$work/release"
}

box() {  # TITLE: waits for the box; prints its id
    window_titled "$app_pid" "$1" || fail "no box titled \"$1\": $(titles_of "$app_pid")"
}

ended() {  # waits for the program to end; fails on another exit code than 0
    local code=0
    wait "$app_pid" || code=$?
    app_pid=""
    [ "$code" = 0 ] || fail "the program ended with $code"
}

# The launcher entry's signals of this run, checked by check_launcher.py against WHAT.
launcher_shows() {  # WHAT
    tail -n "+$launcher_from" "$work/launcher.log" |
        /usr/bin/python3 "$here/check_launcher.py" "$1" ||
        fail "the launcher entry's signals do not show $1"
}

# 1. Success: two locks (sleep blocked, shutdown delayed) while the device is busy, released
#    when the update returns, before its box; the launcher shows each whole percent once and
#    nothing at the end.
start "$(held_answer block:100)"
click_button "$form"
wait_lines "$work/trace.txt" "# holding" 1
locks_are 2 0 "mid-transfer"
grep -q '^inhibit 1 what=sleep who=tolvex-update mode=block$' "$work/logind.log" ||
    fail "no sleep lock of tolvex-update"
grep -q '^inhibit 2 what=shutdown who=tolvex-update mode=delay$' "$work/logind.log" ||
    fail "no shutdown delay of tolvex-update"
touch "$work/release"
box '--- OK ---' >/dev/null
wait_lines "$work/logind.log" '^released ' 2
locks_are 2 2 "at the success box"
launcher_shows success
echo "desktop_x11: success: locks held during the update and released, launcher 0..100 % then hidden"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# 2. Failure: held while the error box is up (the update has not returned yet), released once
#    it is dismissed; the launcher shows the failure as urgent, then nothing.
start "erase=nak;$(held_answer erase)"
click_button "$form"
wait_lines "$work/trace.txt" "# holding" 1
locks_are 4 2 "during the erase"
touch "$work/release"
error_box=$(box '!!! ERROR !!!')
locks_are 4 2 "while the error box is up"
launcher_shows failure-box
close_window "$error_box"
wait_lines "$work/logind.log" '^released ' 4
launcher_shows failure
echo "desktop_x11: failure: locks held until the error box was dismissed, launcher urgent then hidden"
close_window "$form"
ended

# 3. The window closed mid-transfer: the update stops after its block, the locks go, the
#    launcher's progress goes with the window, and the program ends by itself.
start "$(held_answer block:10)"
click_button "$form"
wait_lines "$work/trace.txt" "# holding" 1
locks_are 6 4 "mid-transfer"
close_window "$form"
touch "$work/release"
ended
wait_lines "$work/logind.log" '^released ' 6
grep -q 'FT_W32_CloseHandle' "$work/trace.txt" || fail "the device was not closed"
launcher_shows closed
echo "desktop_x11: window closed mid-transfer: locks released, launcher hidden"

# 4. No system bus: the update goes on without the locks.
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus-here" start ""
click_button "$form"
box '--- OK ---' >/dev/null
locks_are 6 6 "without a system bus"
echo "desktop_x11: no system bus: updated all the same"
echo "desktop_x11: every case passed"
