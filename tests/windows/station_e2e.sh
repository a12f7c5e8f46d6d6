#!/usr/bin/env bash
# The production station under Wine: tolvex-flash.exe --station with the simulator as
# FTD2XX.DLL beside it, two boards plugged in one after the other through the simulator's
# plugged file. Each is updated once and holds the payload; Ctrl-C (Wine turns SIGINT into the
# console's Ctrl-C event) ends the station, which exits 0.
#
#   station_e2e.sh EMULATOR FLASH DRIVER SAMPLE WORK
#
# EMULATOR is the command that runs a Windows program ("|"-separated).
set -u
if [ $# -ne 5 ]; then
    echo "usage: $0 EMULATOR FLASH DRIVER SAMPLE WORK" >&2
    exit 2
fi
IFS='|' read -ra emulator <<<"$1"
flash=$2 driver=$3 sample=$4 work=$5
# shellcheck source=../../cli/tests/case_helpers.sh
. "$(dirname "$0")/../../cli/tests/case_helpers.sh"

pid=""
rm -rf "$work"
mkdir -p "$work/app"
cd "$work" || exit 1
cp "$flash" "$driver" app/
"${emulator[@]}" "$sample" --payload 6000 --seed 3 sample.tvu </dev/null >/dev/null 2>&1
[ -s sample.tvu ] || "${emulator[@]}" "$sample" --payload 6000 --seed 3 sample.tvu </dev/null >/dev/null 2>&1
[ -s sample.tvu ] || fail "tvu-sample.exe wrote no file"
tail -c +17 sample.tvu >payload.bin

# The path as a Windows program names it: Wine maps drive Z: to the Unix root.
windows() {
    printf 'Z:%s' "${1//\//\\}"
}
plug() {
    printf '%s\n' "$1" >plugged.next && mv plugged.next plugged
}

export TOLVEX_SIM="timescale=0;devices=2;bootloaders=2;plugged=$(windows "$work/plugged");flash=$(windows "$work/flash.bin");trace=$(windows "$work/trace.txt")"
"${emulator[@]}" "app/$(basename "$flash")" --station sample.tvu </dev/null >stdout.txt 2>stderr.txt &
pid=$!
plug 0
wait_for stdout.txt '^\[0x2111\] Hardware updated correctly!'
plug 0,1
wait_for stdout.txt '^\[0x2211\] Hardware updated correctly!'
sleep 1
# The emulator may be a wrapper that does not pass a signal on (cmake -E env runs Wine as its
# child): Ctrl-C goes to the Windows program's own process, the wrapper's child where it has one.
target=$(pgrep -P "$pid" | head -n 1)
kill -INT "${target:-$pid}"
ends_within 30 "the station, on Ctrl-C,"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" = 0 ] || fail "exit code $code, expected 0"
for i in 0 1; do
    cmp -s payload.bin "flash.$i.bin" || fail "device $i does not hold the payload"
    [ "$(grep -c "FT_W32_CreateFile(name=0x2$((i + 1))11," trace.txt)" = 1 ] ||
        fail "device $i was not opened exactly once"
done
grep -q 'Station: .*2 passed, 0 failed' stdout.txt || fail "no summary"
echo "ok: two boards updated through the station under Wine"
