#!/usr/bin/env bash
# The real tolvex-update on a virtual X server, ended from outside while it works: a stop signal
# or a window manager's close, sent while the update is at a known point. The simulated device
# holds its answer to one command until a release file appears (hold=..., hold_file=...), so the
# stop always meets the same block whatever the machine's speed; the simulator's trace and
# flash files tell what the device saw. Whatever ends it, the program must be gone within 3 s
# of the request.
#
#   stop_x11.sh APP SAMPLE DRIVER_DIR HELPERS WORK_DIR WHEN ACTION EXIT CHECKS [SCENARIO_KEYS]
#
# HELPERS the folder of report_exit (how the program ended: a shell's `wait` cannot tell an
#         exit with 143 from a death by SIGTERM)
# WHEN    idle        the window as started, no update
#         dialog      started without a file, the click's file dialog is open
#         box         the erase is refused and its error box is open
#         erase | block:K   the device holds its answer to that command (block K: the K-th
#                     since the erase); it is released once the window has gone
# ACTION  TERM | INT | HUP   that signal
#         close       a window manager's close of the main window
# EXIT    the exit code expected (the program must end by itself, not by a signal)
# CHECKS  blank-separated: blocks=N (the device holds N blocks of 250 bytes), noverify,
#         closed (the device was closed exactly once), restored (the latency timer, lowered
#         once connected, was set back to the chip's 16 ms before that close), nodriver (the
#         driver was never loaded)
set -u
here=$(dirname "$0")
# shellcheck source=../../../cli/tests/case_helpers.sh
. "$here/../../../cli/tests/case_helpers.sh"
. "$here/../../../scripts/virtual-display.sh"
. "$here/x11_window.sh"

if [ $# -lt 9 ]; then
    echo "usage: $0 APP SAMPLE DRIVER_DIR HELPERS WORK_DIR WHEN ACTION EXIT CHECKS [KEYS]" >&2
    exit 2
fi
app=$1 sample=$2 driver_dir=$3 helpers=$4 work=$5 when=$6 action=$7 expect_exit=$8 checks=$9
keys=${10:-}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done

pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; stop_virtual_display' EXIT
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
start_virtual_display || exit 1
"$sample" --payload 60000 --seed 3 sample.tvu >/dev/null || fail "tvu-sample failed"

scenario="timescale=0;flash=flash.bin;trace=trace.txt"
held=false
file=sample.tvu
case $when in
    idle) ;;
    dialog) file="" ;;
    box) scenario="$scenario;erase=nak" ;;
    *)
        scenario="$scenario;hold=$when;hold_file=release"
        held=true
        ;;
esac
[ -n "$keys" ] && scenario="$scenario;$keys"

"$helpers/report_exit" pid.txt ended.txt env LD_LIBRARY_PATH="$driver_dir" TOLVEX_SIM="$scenario" \
    QT_QPA_PLATFORM=xcb "$app" ${file:+"$file"} >stdout.txt 2>stderr.txt &
reporter=$!
for _ in $(seq 100); do
    [ -s pid.txt ] && break
    sleep 0.05
done
pid=$(cat pid.txt 2>/dev/null) || fail "the program did not start"
form=$(window_titled "$pid" 'Tolvex USB Ver. 1.00C') || fail "the window never showed"
sleep 0.5  # the first paint
case $when in
    idle) ;;
    dialog)
        click_button "$form"
        window_titled "$pid" 'Select the file to update the Tolvex hardware' >/dev/null ||
            fail "no file dialog"
        ;;
    box)
        click_button "$form"
        window_titled "$pid" '!!! ERROR !!!' >/dev/null || fail "no error box"
        ;;
    *)
        click_button "$form"
        wait_for trace.txt "# holding"
        ;;
esac

start=$(date +%s%N)
case $action in
    TERM | INT | HUP) kill "-$action" "$pid" ;;
    close) close_window "$form" ;;
    *) fail "unknown action '$action'" ;;
esac
if $held; then
    # Once the window has gone the update has been asked to stop: the held answer is the last.
    while shows_window "$pid" "$form"; do
        [ $(($(date +%s%N) - start)) -gt 3000000000 ] && fail "the window stayed for 3 s"
        sleep 0.02
    done
    touch release
fi
until [ -s ended.txt ]; do
    [ $(($(date +%s%N) - start)) -gt 3000000000 ] && fail "still running 3 s after the request"
    sleep 0.01
done
echo "request to exit: $((($(date +%s%N) - start) / 1000000)) ms"
pid=""
wait "$reporter"
read -r how code <ended.txt
[ "$how" = exit ] || fail "ended by signal $code"
expect_end "$code" "$expect_exit" ""
for check in $checks; do
    case $check in
        blocks=*)
            size=$(stat -c %s flash.bin 2>/dev/null || echo 0)
            [ "$size" = $((${check#blocks=} * 250)) ] || fail "the device holds $size bytes"
            ;;
        noverify) ! grep -q '\[58 56' trace.txt || fail "a verify was sent" ;;
        closed)
            closes=$(grep -c 'FT_W32_CloseHandle' trace.txt)
            [ "$closes" = 1 ] || fail "the device was closed $closes times"
            ;;
        restored)
            grep -q 'FT_SetLatencyTimer(.*latency=1) -> 0' trace.txt || fail "the timer was never lowered"
            # The last latency call before the close sets the chip's own value back.
            last=$(sed -n '/FT_W32_CloseHandle/q;/FT_SetLatencyTimer/p' trace.txt | tail -n 1)
            case $last in
                *'latency=16) -> 0') ;;
                *) fail "the latency timer was not set back before the close: '$last'" ;;
            esac
            ;;
        nodriver) [ ! -e trace.txt ] || fail "the driver was loaded" ;;
        *) fail "unknown check '$check'" ;;
    esac
done
echo "ok: exit $code"
