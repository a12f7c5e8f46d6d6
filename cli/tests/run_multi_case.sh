#!/usr/bin/env bash
# One case of tolvex-flash choosing, listing and updating several devices (Linux): the built
# program against the simulated driver with several devices on its bus, each of which may
# carry the bootloader and its own flash file (flash.bin becomes flash.<i>.bin).
#
#   run_multi_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR KEYS EXIT STDERR_REGEX STDOUT_REGEX \
#                     CHECKS [-- PROGRAM_ARGS...]
#
# KEYS          scenario keys, blank-separated (timescale=0 unless one is given)
# EXIT          the exit code expected
# STDERR_REGEX, STDOUT_REGEX  extended regular expressions the streams must match ("": none)
# CHECKS        blank-separated:
#   images=I,J..  the flash files of devices I, J... hold the payload, byte for byte
#   image         flash.bin holds the payload (a bus where one device carries the bootloader)
#   untouched=I.. the flash files of devices I... are absent or empty
#   noopen        the trace shows no device opened (no FT_W32_CreateFile)
#   lines=N       standard output has N lines
#   json=N        every line of standard output is a JSON object (read by python3's parser),
#                 N of them results, each with its device's location and the file's SHA-256
#   jsonend=R,C   every line of standard output is a JSON object, and the last one is the
#                 result R with exit code C (an outcome before any update: --json says it in
#                 JSON too)
#   table=R,R..   the summary table's result column, device by device
#   interrupt=N   the devices hold block 5 of the transfer; SIGINT goes to tolvex-flash once
#                 N of them hold it, and when N workers have said that they are stopping the
#                 devices go on
#   blocks=K      (with interrupt) each of those devices holds K blocks of 250 bytes
#   closed=N      the trace shows N devices opened and N closed (each once)
#   noleft        no process started for the case is left once tolvex-flash has ended
# PROGRAM_ARGS  tolvex-flash's arguments; @FILE@ is the update file's absolute path, @BAD@ a
#               file that is no update file
set -u
# shellcheck source=case_helpers.sh
. "$(dirname "$0")/case_helpers.sh"

if [ $# -lt 9 ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR KEYS EXIT STDERR_REGEX STDOUT_REGEX CHECKS [-- ARGS...]" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 keys=$5 expect_exit=$6 stderr_regex=$7
stdout_regex=$8 checks=$9
shift 9
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

pid=""

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
"$sample" --payload 6000 --seed 5 sample.tvu >/dev/null || fail "tvu-sample failed"
echo "not an update file" >bad.tvu
program_args=()
for arg in "$@"; do
    arg=${arg//@FILE@/$work/sample.tvu}
    program_args+=("${arg//@BAD@/$work/bad.tvu}")
done

export LD_LIBRARY_PATH=$driver_dir
scenario="flash=flash.bin;trace=trace.txt"
[[ " $keys " == *" timescale="* ]] || scenario="timescale=0;$scenario"
for key in $keys; do
    scenario="$scenario;$key"
done
held=""
for check in $checks; do
    if [[ $check == interrupt=* ]]; then
        held=${check#interrupt=}
        scenario="$scenario;hold=block:5;hold_file=release"
    fi
done
export TOLVEX_SIM=$scenario

"$flash" "${program_args[@]}" >stdout.txt 2>stderr.txt &
pid=$!
if [ -n "$held" ]; then
    # Every device holds its answer to block 5 (a device still sending earlier blocks would
    # stop short of it); the stop reaches them through tolvex-flash alone, and each worker
    # says so in its own words.
    wait_for trace.txt '# holding the answer until' "$held"
    kill -INT "$pid"
    wait_for stderr.txt '^\[0x[0-9A-F]+\] tolvex-flash: stopping after the current block' "$held"
    touch release
fi
wait "$pid"
code=$?
pid=""

expect_end "$code" "$expect_exit" "$stderr_regex" "$stdout_regex"

tail -c +17 sample.tvu >payload.bin
for check in $checks; do
    case $check in
        images=*)
            IFS=, read -ra devices <<<"${check#images=}"
            for i in "${devices[@]}"; do
                cmp -s payload.bin "flash.$i.bin" || fail "device $i does not hold the payload"
            done
            ;;
        image) cmp -s payload.bin flash.bin || fail "the device does not hold the payload" ;;
        untouched=*)
            IFS=, read -ra devices <<<"${check#untouched=}"
            for i in "${devices[@]}"; do
                [ ! -s "flash.$i.bin" ] || fail "device $i was written"
            done
            ;;
        noopen) ! grep -q 'FT_W32_CreateFile' trace.txt || fail "a device was opened" ;;
        lines=*)
            lines=$(wc -l <stdout.txt)
            [ "$lines" = "${check#lines=}" ] || fail "stdout has $lines lines"
            ;;
        json=*)
            python3 - "${check#json=}" stdout.txt <<'PY' || fail "the JSON lines do not read back"
import hashlib, json, sys
sha256 = hashlib.sha256(open("sample.tvu", "rb").read()).hexdigest()
results = 0
for number, line in enumerate(open(sys.argv[2], encoding="utf-8"), 1):
    event = json.loads(line)
    assert isinstance(event, dict), f"line {number} is not an object"
    for key in ("event", "device", "stage", "bytes", "seconds"):
        assert key in event, f"line {number} lacks {key}"
    if event["event"] == "result":
        results += 1
        device = event["device"]
        # A device chosen by its index is found by its location alone.
        assert device["location"].startswith("0x") and "serial" in device, line
        assert isinstance(event["code"], int) and event["message"], line
        # The file each worker sent, as the parent checked it.
        assert event["sha256"] == sha256, line
assert results == int(sys.argv[1]), f"{results} results"
PY
            ;;
        jsonend=*)
            python3 - "${check#jsonend=}" stdout.txt <<'PY' || fail "stdout does not end in that JSON result"
import json, sys
name, code = sys.argv[1].split(",")
lines = open(sys.argv[2], encoding="utf-8").read().splitlines()
assert lines, "no JSON on standard output"
events = [json.loads(line) for line in lines]
assert all(isinstance(event, dict) for event in events), "a line is not a JSON object"
last = events[-1]
assert last["event"] == "result", last
assert last["result"] == name and last["code"] == int(code), last
assert last["message"], last
PY
            ;;
        table=*)
            got=$(awk '/^Device  /{t=1; next} t && NF {print $3}' stdout.txt | paste -sd, -)
            [ "$got" = "${check#table=}" ] || fail "the table's results are '$got'"
            ;;
        interrupt=*) ;;
        blocks=*)
            for ((i = 0; i < held; i++)); do
                size=$(stat -c %s "flash.$i.bin" 2>/dev/null || echo 0)
                [ "$size" = $((${check#blocks=} * 250)) ] || fail "device $i holds $size bytes"
            done
            ;;
        closed=*)
            opens=$(grep -c 'FT_W32_CreateFile' trace.txt)
            closes=$(grep -c 'FT_W32_CloseHandle' trace.txt)
            [ "$opens" = "${check#closed=}" ] && [ "$closes" = "${check#closed=}" ] ||
                fail "$opens devices opened, $closes closed"
            ;;
        noleft)
            ! pgrep -f -- "$work/sample.tvu" >/dev/null || fail "a worker was left behind"
            ;;
        *) fail "unknown check '$check'" ;;
    esac
done
echo "ok: exit $code"
