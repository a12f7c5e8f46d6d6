#!/usr/bin/env bash
# The VM stage of the test command: the real Linux USB stack between tolvex-flash and the
# emulated bootloader. A Linux guest under QEMU runs the xHCI driver, usbcore, usbserial and
# ftdi_sio in front of QEMU's emulated FTDI chip (-device usb-serial), exactly the stack a
# technician's PC has, and the built tolvex-flash runs inside the guest on /dev/ttyUSB0. On the
# host, tvu-sim-serial serves the emulated device behind that chip: the bytes through QEMU's
# socket chardev, the line the guest put into the chip from QEMU's trace of the chip's requests,
# so the device hears the program only while the line is the bootloader's. One guest boot runs
# every case; each gets a fresh device (its own scenario, flash image and trace).
#
#   scripts/run-vm-tests.sh [BUILD_FOLDER [CASE...]]
#
# BUILD_FOLDER  where tolvex-flash, tvu-sim-serial and tvu-sample are (default build/ci; the ci
#               preset is built there if one is missing)
# CASE          only these cases (the names after case_ below); all by default
#
# Needs: Debian's qemu-system-x86, busybox-static and xz-utils (installed here), and the guest's
# kernel, which scripts/vm/kernel.sh downloads once into build/vm/kernel/ (never installed).
# Nothing here opens a device of this machine: the guest's USB bus and its chip are QEMU's.
# Ends with "N passed, M failed"; exits 1 when any case failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s%N)

scripts/install-deps.sh vm
build=${1:-build/ci}
shift $(($# > 0 ? 1 : 0))
chosen=("$@")
bin=$(realpath -m "$build/bin")
if [ ! -x "$bin/tolvex-flash" ] || [ ! -x "$bin/tvu-sim-serial" ] || [ ! -x "$bin/tvu-sample" ]; then
    if [ "$(realpath -m "$build")" != "$root/build/ci" ]; then
        echo "run-vm-tests: $build lacks tolvex-flash, tvu-sim-serial or tvu-sample" >&2
        exit 2
    fi
    scripts/install-deps.sh build test
    [ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
    cmake --build --preset ci -j "$(nproc)" --target tolvex-flash tvu-sim-serial tvu-sample || exit 1
fi

echo "=== vm: the real Linux USB stack (xHCI, usbcore, usbserial, ftdi_sio) in a QEMU guest ==="
kernel=$root/$(scripts/vm/kernel.sh) || exit 1
run=$root/build/vm/run
rm -rf "$run"
mkdir -p "$run/samples" "$run/cases"
samples=$run/samples
"$bin/tvu-sample" "$samples/main.tvu" >/dev/null                     # 60000 bytes, the usual size
"$bin/tvu-sample" --payload 2500 "$samples/small.tvu" >/dev/null     # ten blocks
"$bin/tvu-sample" --payload 500 "$samples/late.tvu" >/dev/null       # two blocks
initrd=$run/initrd.cpio.gz
scripts/vm/initramfs.sh "$initrd" "$kernel" "$bin/tolvex-flash" "$samples"/*.tvu || exit 1
tool=$bin/tvu-sim-serial

# shellcheck source=../cli/tests/case_helpers.sh
. cli/tests/case_helpers.sh
# shellcheck source=vm/vm.sh
. scripts/vm/vm.sh
trap vm_stop EXIT

port=/dev/ttyUSB0
latency_file=/sys/class/tty/ttyUSB0/device/latency_timer
tx="Error on transmitting data to hardware!"
# The line the guest's wrong_line leaves on the port, as the chip gets it (ftdi_sio sends
# RTS/CTS in place of XON/XOFF when both are on), and the bootloader's.
wrong_line="9600 baud, 7 data bits, even parity, 2 stop bits, XON/XOFF off, RTS/CTS on"
bootloader_line="500000 baud, 8 data bits, no parity, 1 stop bit, XON/XOFF off, RTS/CTS off"

# --- What the cases are made of; each runs in its case's folder, `fail` ends it -------------

# in_guest COMMAND [SECONDS]: runs COMMAND in the guest; it must succeed.
in_guest() {
    guest "$1" "${2:-60}" || fail "no end of '$1': $guest_silence"
    [ "$guest_code" = 0 ] || fail "'$1' failed in the guest ($guest_code): $guest_output"
}

# The program's streams, from the guest into stdout.txt and stderr.txt.
take_streams() {
    in_guest 'cat /tmp/stdout' && printf '%s' "$guest_output" >stdout.txt
    in_guest 'cat /tmp/stderr' && printf '%s' "$guest_output" >stderr.txt
}

# update [-u USER] ARGS...: tolvex-flash ARGS in the guest, on a port left on the wrong line;
# `code` is its exit code, stdout.txt and stderr.txt its streams.
update() {
    guest "flash $*" 120 || fail "tolvex-flash $* did not end: $guest_silence"
    code=$guest_code
    take_streams
}

# The chip's line when the program started sending: it opened the port on the wrong line (the
# driver had kept it), and its own line, 500000 baud 8N1 without flow control, came before its
# first byte. From QEMU's trace of the chip's requests, as the tool wrote it.
line_from_wrong_to_bootloaders() {
    local seen
    seen=$(awk '
        /# chip: SIO reset/ { opened = $0; wrong = 0; last = "" }
        /# line: / && opened { if (index($0, WRONG)) wrong = 1; last = $0 }
        /host -> device/ { print (wrong ? "wrong" : "not-wrong") "|" last; exit }
    ' WRONG="$wrong_line" trace.txt)
    [ "${seen%%|*}" = wrong ] || fail "the port did not open on the wrong line ($wrong_line)"
    [[ ${seen#*|} == *"# line: $bootloader_line: the device hears it" ]] ||
        fail "the chip's line before the first byte was not the bootloader's: ${seen#*|}"
}

# expect_update EXIT STDERR_REGEX: the update ended with EXIT, its streams as expected, and a
# failure never with the success line; it started from the wrong line and set the bootloader's.
expect_update() {
    expect_end "$code" "$1" "$2"
    local last
    last=$(tail -n 1 stdout.txt)
    if [ "$1" = 0 ]; then
        [ "$last" = "Hardware updated correctly!" ] || fail "the last line is '$last'"
    elif [ "$last" = "Hardware updated correctly!" ]; then
        fail "a failed update ended with the success line"
    fi
    line_from_wrong_to_bootloaders
}

# image SAMPLE: the device holds SAMPLE's payload, exactly.
image() {
    tail -c +17 "$samples/$1" | cmp -s - flash.bin || fail "the device does not hold the payload of $1"
}

# The chip unplugged from the guest's USB bus, from QEMU's monitor, and plugged in again: the
# guest's driver sees a device come and go. A case that fails meanwhile plugs it in on its way
# out (end_case).
unplug() {
    qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}' || fail "device_del: $qmp_answer"
    touch unplugged
}

plug() {
    qmp '{"execute":"device_add","arguments":{"driver":"usb-serial","id":"ftdi","bus":"xhci.0","chardev":"ft"}}' ||
        fail "device_add: $qmp_answer"
    rm -f unplugged
}

# However a case ends, the next finds the guest as the case found it: a held answer released,
# the program it started in the background gone, the chip plugged in.
end_case() {
    touch go
    guest '[ -n "${first:-}" ] && kill -KILL "$first" 2>/dev/null; wait; first=' 30
    [ -e unplugged ] && plug
}

# The tool has traced everything the chip was told so far: opening the port once more makes
# QEMU trace a reset, after everything before it.
settle() {
    local resets
    resets=$(grep -c '# chip: SIO reset' trace.txt)
    in_guest "stty -F $port >/dev/null"
    wait_for trace.txt '# chip: SIO reset' "$((resets + 1))"
}

# expect_latency_story STORY: the latency timer's writes and the traffic, in order, from the
# case's own first write (the first word of STORY) on: "L16 L1 X L16" is 16 written, 1 written,
# bytes both ways, 16 written. (The driver's own write when it took the chip may come before.)
expect_latency_story() {
    settle
    local story
    story=$(awk -v FROM="${1%% *}" '
        /# chip: latency timer set to/ { token[++n] = "L" $(NF - 1); x = 0 }
        /host -> device|device -> host/ { if (!x) { token[++n] = "X"; x = 1 } }
        END {
            for (i = 1; i <= n && token[i] != "X"; ++i) if (token[i] == FROM) start = i
            for (i = (start ? start : 1); i <= n; ++i) out = out (out == "" ? "" : " ") token[i]
            print out
        }' trace.txt)
    [ "$story" = "$1" ] || fail "the chip's latency timer: '$story', expected '$1' (L: set to, X: traffic)"
}

# --- The cases ------------------------------------------------------------------------------

# The whole update through the real stack, from a wrong line, with the line checked in the chip.
case_port_update() {
    update -v --port "$port" /samples/main.tvu
    expect_update 0 "using $port through the kernel's serial driver \(--port\)"
    image main.tvu
}

# No --port and no FTDI library in the guest: the serial layer finds the port through sysfs.
case_sysfs_discovery() {
    in_guest 'tolvex-flash --list >/tmp/stdout 2>/tmp/stderr'
    take_streams
    grep -Eq "^#0 .*QEMU USB SERIAL +$port\$" stdout.txt || fail "--list did not list $port"
    update -v /samples/small.tvu
    expect_update 0 "libftd2xx.so.*using the first FTDI serial port: $port \(QEMU USB SERIAL"
    image small.tvu
}

# As a real chip reports 16 ms: lowered to 1 ms at open (through ftdi_sio's latency_timer) and
# set back at close, as the chip was told.
case_latency_lowered_and_restored() {
    in_guest "echo 16 >$latency_file"
    update -v --port "$port" /samples/small.tvu
    expect_update 0 "latency timer 16 ms -> 1 ms, restored on close"
    image small.tvu
    expect_latency_story "L16 L1 X L16"
    in_guest "grep -qx 16 $latency_file"
}

# The same as a user in the group dialout, who may not write latency_timer: the port's
# low-latency flag, which ftdi_sio turns into 1 ms, and the flag taken back at close.
case_latency_by_flag_as_user() {
    in_guest "echo 16 >$latency_file && chgrp dialout $port && chmod 660 $port"
    update -u tech -v --port "$port" /samples/small.tvu
    expect_update 0 "latency timer 16 ms -> 1 ms, restored on close"
    image small.tvu
    expect_latency_story "L16 L1 X L16"
}

# --stock-latency: the timer is not touched.
case_latency_stock() {
    in_guest "echo 16 >$latency_file"
    update -v --stock-latency --port "$port" /samples/small.tvu
    expect_update 0 "latency timer left as it is \(--stock-latency\)"
    image small.tvu
    expect_latency_story "L16 X"
}

# QEMU's chip reports 0 ms, which no real chip does: the program leaves such a timer alone.
case_latency_zero_left_alone() {
    in_guest "echo 0 >$latency_file"
    update -v --port "$port" /samples/small.tvu
    expect_update 0 "latency timer left as it is"
    image small.tvu
    expect_latency_story "L0 X"
}

# A second program on the port while the first erases is refused as busy; the first succeeds.
case_busy_port() {
    board "$PWD" hold=erase "hold_file=$PWD/go" || fail "the tool refused the scenario"
    in_guest "flash --port $port /samples/small.tvu & first=\$!"
    wait_for trace.txt '# holding the answer'
    in_guest "tolvex-flash -v --port $port /samples/small.tvu >/tmp/second.out 2>/tmp/second.err; echo \$? >/tmp/second.code"
    in_guest 'cat /tmp/second.code /tmp/second.err'
    [ "$(head -n 1 <<<"$guest_output")" = 13 ] || fail "the second program was not refused: $guest_output"
    grep -q "held by another program" <<<"$guest_output" || fail "no busy-port words: $guest_output"
    grep -q "another program has $port open" <<<"$guest_output" || fail "no busy-port hint: $guest_output"
    touch go
    guest "wait \$first" 60 || fail "the first program did not end: $guest_silence"
    code=$guest_code
    take_streams
    expect_update 0 ""
    image small.tvu
}

# Unplugged mid-transfer from QEMU's monitor: the driver hangs the port up; the program says so,
# ends at once with 16 and closes the port (the chip plugged in again is ttyUSB0 again).
case_unplug_mid_transfer() {
    board "$PWD" hold=block:5 "hold_file=$PWD/go" || fail "the tool refused the scenario"
    in_guest "flash -v --port $port /samples/main.tvu & first=\$!"
    wait_for trace.txt '# holding the answer'
    unplug
    # A program that noticed nothing would retry the block until its reads ran out of time
    # (some 6 s) and say nothing of the port; the 10 s bound only tells a hang.
    guest "wait \$first" 10 || fail "tolvex-flash did not end after the unplug: $guest_silence"
    code=$guest_code
    touch go
    take_streams
    expect_update 16 "$port went away.*The port is closed.*$tx"
    plug
    # A port still held by a program would keep its name: the chip would come back as ttyUSB1.
    in_guest "await_port present" 30
}

# The device disappears at block 5 from its own side (the tool closes QEMU's chardev, which
# detaches the chip): the same end.
case_device_vanishes() {
    board "$PWD" vanish_block=5 || fail "the tool refused the scenario"
    update -v --port "$port" /samples/main.tvu
    expect_update 16 "$port went away.*$tx"
    in_guest "await_port gone"
}

case_erase_nak() {
    board "$PWD" erase=nak || fail "the tool refused the scenario"
    update --port "$port" /samples/small.tvu
    expect_update 15 "Error on erasing the hardware!"
}

case_verify_nak() {
    board "$PWD" verify=nak || fail "the tool refused the scenario"
    update --port "$port" /samples/small.tvu
    expect_update 17 "Error on verifying the hardware!"
}

# Acknowledgements a second later than the block's read gives up, in real time, from a
# generation-B device (which would store a block sent twice): each late one is taken as its
# block's, nothing is sent twice, and the image verifies.
case_late_replies() {
    board "$PWD" generation=B program_ms=3000 erase_ms=200 keepalive_ms=100 timescale=1 ||
        fail "the tool refused the scenario"
    update -v --port "$port" /samples/late.tvu
    expect_update 0 "came after their read had given up"
    image late.tvu
}

# Plug while waiting: the station started with no device (and no FTDI library: it lists the
# serial ports in sysfs), then the chip plugged in from QEMU's monitor. The guest's driver makes
# the port, the station sees it and updates the board once; Ctrl-C then ends it with 0.
case_station_plug() {
    unplug
    in_guest "await_port gone" 30
    in_guest "tolvex-flash --station /samples/small.tvu >/tmp/stdout 2>/tmp/stderr & first=\$!"
    # Listed and found empty a few times before the board comes.
    in_guest "sleep 1 && kill -0 \$first"
    plug
    in_guest 'for _ in $(seq 300); do grep -q "Hardware updated correctly!" /tmp/stdout && break; sleep 0.1; done' 40
    in_guest "sleep 1 && kill -INT \$first"
    guest "wait \$first" 30 || fail "the station did not end: $guest_silence"
    code=$guest_code
    in_guest "first="
    take_streams
    expect_end "$code" 0 "no new board is taken, and none is being updated"
    [ "$(grep -c '^\[[^]]*\] board .* plugged in$' stdout.txt)" = 1 ] ||
        fail "the board was not taken exactly once"
    grep -q "^\[.*\] Hardware updated correctly!$" stdout.txt || fail "no update of the board"
    grep -q '1 passed, 0 failed' stdout.txt || fail "no summary of one board passed"
    image small.tvu
}

# Each case gets a fresh device before it starts (the busy, unplug and failure cases choose
# their own); the port must be there.
cases=(port_update sysfs_discovery latency_lowered_and_restored latency_by_flag_as_user
       latency_stock latency_zero_left_alone busy_port unplug_mid_transfer device_vanishes
       erase_nak verify_nak late_replies station_plug)
if ((${#chosen[@]})); then
    for name in "${chosen[@]}"; do
        declare -F "case_$name" >/dev/null || { echo "run-vm-tests: no case '$name'" >&2; exit 2; }
    done
    cases=("${chosen[@]}")
fi

passed=0 failed=0
if ! vm_start; then
    echo "FAIL: the VM stage could not start its guest; QEMU and the console said:"
    tail -n 20 "$run/qemu.log" "$run/console.log"
    failed=${#cases[@]}
else
    for name in "${cases[@]}"; do
        # A guest that no longer answers fails what is left at once, not case by case.
        if ! guest true 20; then
            echo "FAIL  $name and what follows: the guest no longer answers (console: $run/console.log)"
            failed=$((failed + ${#cases[@]} - passed - failed))
            break
        fi
        dir=$run/cases/$name
        mkdir -p "$dir"
        case_start=$(date +%s%N)
        (
            cd "$dir" || exit 1
            work=$dir
            trap end_case EXIT
            board "$dir" || fail "the tool refused the scenario"
            in_guest "await_port present" 30
            "case_$name"
        ) >"$dir/log.txt" 2>&1
        result=$?
        ms=$((($(date +%s%N) - case_start) / 1000000))
        if [ "$result" = 0 ]; then
            passed=$((passed + 1))
            printf 'ok    %-32s %6d ms\n' "$name" "$ms"
        else
            failed=$((failed + 1))
            printf 'FAIL  %-32s %6d ms\n' "$name" "$ms"
            sed 's/^/      /' "$dir/log.txt"
        fi
    done
fi
vm_stop
trap - EXIT
elapsed=$((($(date +%s%N) - started) / 1000000))
vm_say "$vm_accel, stage time $((elapsed / 1000)).$((elapsed % 1000 / 100)) s; files in $run"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
