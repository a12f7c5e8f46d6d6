#!/usr/bin/env bash
# The checks of the VM stage against a real FTDI chip and a real Tolvex board (Linux). Without a
# device named it only looks: it lists what is plugged in and says that it skipped every check
# that would flash. Nothing is ever written to a board that was not named on the command line.
# docs/hardware.md says what each check means and how to run the same on Windows.
#
#   scripts/run-hardware-checks.sh [--flash PROGRAM]
#       lists the FTDI serial ports and the devices tolvex-flash sees; flashes nothing
#   scripts/run-hardware-checks.sh --port PATH --file FILE [--flash PROGRAM] [--unplug]
#       the checks through the kernel's ftdi_sio driver on the port PATH (/dev/ttyUSB0)
#   scripts/run-hardware-checks.sh --device ID --file FILE [--flash PROGRAM]
#       the checks through FTDI's D2XX driver (libftd2xx.so installed, ftdi_sio unbound from
#       the device) on the device ID (#N, location id or serial number, as --list shows)
#
# FILE     the board's own firmware update (.tvu): every check that flashes writes it, and a
#          board must only ever get its own firmware
# PROGRAM  the tolvex-flash to check (default: build/release/bin/tolvex-flash, else
#          build/ci/bin/tolvex-flash, else tolvex-flash on PATH)
# --unplug also the unplug check: the script asks you to pull the cable during an update
#
# Ends with "N passed, M failed, K skipped"; exits 1 when a check failed, else 0.
set -uo pipefail
cd "$(dirname "$0")/.."

port="" device="" file="" flash="" unplug=no
while [ $# -gt 0 ]; do
    case $1 in
        --port) port=${2:-}; shift 2 ;;
        --device) device=${2:-}; shift 2 ;;
        --file) file=${2:-}; shift 2 ;;
        --flash) flash=${2:-}; shift 2 ;;
        --unplug) unplug=yes; shift ;;
        -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-hardware-checks: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
if [ -n "$port" ] && [ -n "$device" ]; then
    echo "run-hardware-checks: name the device once: --port or --device" >&2
    exit 2
fi
if { [ -n "$port" ] || [ -n "$device" ]; } && [ ! -f "$file" ]; then
    echo "run-hardware-checks: the checks flash the board: give its own firmware with --file FILE" >&2
    exit 2
fi
if [ -n "$port" ] && [ ! -c "$port" ]; then
    echo "run-hardware-checks: $port is not a serial port here" >&2
    exit 2
fi
if [ -z "$flash" ]; then
    for candidate in build/release/bin/tolvex-flash build/ci/bin/tolvex-flash "$(command -v tolvex-flash)"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && flash=$candidate && break
    done
fi
[ -x "$flash" ] || { echo "run-hardware-checks: no tolvex-flash (build it, or give --flash)" >&2; exit 2; }

passed=0 failed=0 skipped=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ok() { passed=$((passed + 1)); echo "ok    $1"; }
bad() { failed=$((failed + 1)); echo "FAIL  $1"; shift; printf '      %s\n' "$@"; }
skip() { skipped=$((skipped + 1)); echo "skip  $1: $2"; }

# run NAME ARGS...: tolvex-flash ARGS; its exit code in `code`, its streams in $work/NAME.*
run() {
    local name=$1
    shift
    "$flash" "$@" >"$work/$name.out" 2>"$work/$name.err"
    code=$?
}
streams() { sed 's/^/      | /' "$work/$1.err" "$work/$1.out" | tail -n 12; }

# judge RUN CHECK EXIT PATTERN: CHECK passes when the run RUN ended with EXIT, its standard
# error matched the extended regular expression PATTERN, and an exit 0 came with the success
# line last.
judge() {
    if [ "$code" = "$3" ] && grep -Eq -- "$4" "$work/$1.err" &&
        { [ "$3" != 0 ] || [ "$(tail -n 1 "$work/$1.out")" = "Hardware updated correctly!" ]; }; then
        ok "$2"
    else
        bad "$2: exit $code" "$(streams "$1")"
    fi
}

# --- Looking: the FTDI serial ports, and what tolvex-flash lists -------------------------------
echo "=== hardware: $flash ==="
ports=()
for tty in /sys/class/tty/*; do
    usb=$(readlink -f "$tty/device" 2>/dev/null) || continue
    for _ in 1 2 3 4; do
        [ -f "$usb/idVendor" ] && break
        usb=$(dirname "$usb")
    done
    [ "$(cat "$usb/idVendor" 2>/dev/null)" = 0403 ] || continue
    ports+=("/dev/$(basename "$tty")")
    echo "FTDI serial port /dev/$(basename "$tty"): $(cat "$usb/product" 2>/dev/null), serial number" \
        "$(cat "$usb/serial" 2>/dev/null), latency_timer $(cat "$tty/device/latency_timer" 2>/dev/null)"
done
run list --list
echo "tolvex-flash --list (exit $code):"
sed 's/^/  /' "$work/list.out" "$work/list.err"
if [ -z "$port" ] && [ -z "$device" ]; then
    if ((${#ports[@]} == 0)) && [ "$code" != 0 ]; then
        skip "every check" "no FTDI device is plugged in"
    else
        skip "every check that flashes" "no device named; run again with --port PATH or --device ID, and --file FILE"
    fi
    echo "$passed passed, $failed failed, $skipped skipped"
    exit 0
fi

# --- The checks on the named device ------------------------------------------------------------
if [ -n "$port" ]; then
    target=(--port "$port")
    latency_file=/sys/class/tty/$(basename "$(readlink -f "$port")")/device/latency_timer
else
    target=(--device "$device")
    latency_file=""
fi
what="${target[*]}"

# The line: the port left on a line wrong in every field (the driver keeps it between opens).
if [ -n "$port" ]; then
    # (A port that cannot hold every field keeps the ones it can: still a wrong line.)
    stty -F "$port" 9600 cs7 parenb cstopb crtscts ixon ixoff 2>/dev/null
    line=$(stty -F "$port" -a 2>/dev/null |
           grep -o -w -E 'speed [0-9]+|cs[5-8]|-?parenb|-?cstopb|-?crtscts|-?ixon|-?ixoff' | tr '\n' ' ')
    run wrong_line -v "${target[@]}" "$file"
    judge wrong_line "update from a wrong line ($what; it was: $line)" 0 ""
fi

# The latency timer: lowered for the update and put back.
before=""
[ -n "$latency_file" ] && before=$(cat "$latency_file" 2>/dev/null)
run latency -v "${target[@]}" "$file"
if [ "$code" != 0 ]; then
    bad "latency timer ($what): the update failed with $code" "$(streams latency)"
elif grep -q "latency timer .* -> .* ms, restored on close" "$work/latency.err"; then
    after=""
    [ -n "$latency_file" ] && after=$(cat "$latency_file" 2>/dev/null)
    if [ "$before" = "$after" ]; then
        ok "latency timer lowered and restored ($(grep -o 'latency timer [0-9]* ms -> [0-9]* ms' "$work/latency.err")${before:+, latency_timer $before before and after})"
    else
        bad "latency timer: latency_timer was $before before the update and is $after after it"
    fi
else
    bad "latency timer ($what): not lowered" "$(grep 'latency timer' "$work/latency.err")"
fi
run stock -v --stock-latency "${target[@]}" "$file"
rate() { grep -o '[0-9]* bytes/s' "$work/$1.err" | tail -n 1; }
judge stock "latency timer left alone with --stock-latency (stock: $(rate stock); lowered: $(rate latency))" \
    0 "latency timer left as it is \(--stock-latency\)"

# Exclusive use: while another program holds the port, the update is refused as busy.
if [ -n "$port" ]; then
    if command -v flock >/dev/null; then
        flock "$port" sleep 5 &
        holder=$!
        sleep 0.5
        run busy -v "${target[@]}" "$file"
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        judge busy "a port another program holds is refused as busy" 13 "held by another program"
    else
        skip "busy port" "no flock command (util-linux)"
    fi
    # Found through sysfs without --port: only where the program's own first device is the
    # named port (its --list ends each serial port's line with the path; FTDI's driver, where it
    # loads, lists devices without one), so that nothing but the named device is written.
    first=$(awk 'NR == 1 { print $NF }' "$work/list.out")
    if [[ $first == /dev/* ]] && [ "$(readlink -f "$first")" = "$(readlink -f "$port")" ]; then
        run discovery -v "$file"
        judge discovery "found through sysfs without --port" 0 "using the first FTDI serial port: $first"
    else
        skip "found through sysfs" "tolvex-flash's first device is ${first:-none}, not $port: it is not written"
    fi
fi

# Unplugged during the transfer: the update ends at once with 16 and says so.
if [ "$unplug" = yes ]; then
    echo "      unplug the device (or its USB cable) when \"Transmitting...\" shows"
    "$flash" -v "${target[@]}" "$file" 2>"$work/unplug.err" | tee "$work/unplug.out"
    code=${PIPESTATUS[0]}
    # Through the serial layer the hang-up is named; FTDI's driver only fails the transfer.
    gone="Error on transmitting data to hardware!"
    [ -n "$port" ] && gone="$port went away"
    judge unplug "unplugged during the transfer: exit 16 at once" 16 "$gone"
else
    skip "unplug" "needs a person at the cable: run again with --unplug"
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
