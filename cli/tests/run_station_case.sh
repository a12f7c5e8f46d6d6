#!/usr/bin/env bash
# One case of the production station (Linux): the built tolvex-flash --station against the
# simulated driver, whose plugged file (plugged=...) lets the case plug boards in and take them
# out at moments of its choosing, and whose held answers (hold=..., hold_file=go) keep boards
# in the middle of their update while the case acts. Each case is a function below.
#
#   run_station_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR CASE VERSION
# (VERSION: the program's, which every record of --log names.)
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_helpers.sh
. "$here/case_helpers.sh"

if [ $# -ne 6 ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR CASE VERSION" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 name=$5 version=$6

pid=""
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# 24 blocks: long enough to hold one in the middle.
"$sample" --payload 6000 --seed 9 sample.tvu >/dev/null || fail "tvu-sample failed"
tail -c +17 sample.tvu >payload.bin
export LD_LIBRARY_PATH=$driver_dir

# --- What the cases are made of --------------------------------------------------------------

# station KEYS [ARGS...]: tolvex-flash ARGS --station sample.tvu in the background, on a bus with
# the scenario KEYS (blank-separated; timescale=0 unless given) and nothing plugged in.
station() {
    local keys=$1 scenario="flash=$work/flash.bin;trace=$work/trace.txt;plugged=$work/plugged"
    shift
    [[ " $keys " == *" timescale="* ]] || scenario="timescale=0;$scenario"
    for key in $keys; do
        scenario="$scenario;$key"
    done
    TOLVEX_SIM=$scenario "$flash" "$@" --station "$work/sample.tvu" >stdout.txt 2>stderr.txt &
    pid=$!
}

# plug LIST: the boards on the bus from now on ("0,2"; "" for none), the file written whole.
plug() {
    printf '%s\n' "$1" >plugged.next && mv plugged.next plugged
}

# Long enough for the station to list the bus a few times (it lists it four times a second).
listings() {
    sleep 0.8
}

# stop SIGNAL: a stop request, as Ctrl-C (INT), a service manager (TERM) or a hang-up (HUP).
stop() {
    kill "-$1" "$pid" || fail "the station is gone"
}

# finish EXIT: the station ends (within 30 s) with EXIT.
finish() {
    local code=0
    ends_within 30 "the station"
    wait "$pid" || code=$?
    pid=""
    [ "$code" = "$1" ] || fail "exit code $code, expected $1"
}

# opened DEVICE N: the device at location DEVICE (0x2111...) was opened N times, each by a
# worker of its own: once per plug.
opened() {
    local count
    count=$(grep -c "FT_W32_CreateFile(name=$1," trace.txt 2>/dev/null)
    [ "$count" = "$2" ] || fail "$1 was opened $count times, expected $2"
}

# image I: device I's flash file holds the payload, byte for byte. (The cases have several
# places, so that every worker adds to the one trace and each device has its own flash file.)
image() {
    cmp -s payload.bin "flash.$1.bin" || fail "device $1 does not hold the payload"
}

# table R,R...: the summary's result column, board by board as they ended.
table() {
    local got
    got=$(awk '/^Device  /{t=1; next} t && NF {print $3}' "${2:-stdout.txt}" | paste -sd, -)
    [ "$got" = "$1" ] || fail "the summary's results are '$got', expected '$1'"
}

# log EXPECT...: the station's --log (units.log) read back with Python's JSON parser; EXPECT as
# check_unit_log.py takes it (LOC:RESULT[:N], together every record).
since=$(date +%s)
log() {
    python3 "$here/check_unit_log.py" "$work/units.log" "$work/sample.tvu" "$version" "$since" \
        "$@" || fail "the log does not hold what it should"
}

# --- The cases -------------------------------------------------------------------------------

# Three boards plugged at different moments, the second taken out and plugged again: each is
# updated once per plug, never again while it stays, and holds the payload.
case_three_boards_and_a_replug() {
    station "devices=3 bootloaders=3"
    listings
    [ ! -s stdout.txt ] || fail "the station did something with no board plugged in"
    plug 0
    wait_for stdout.txt '^\[0x2111\] Hardware updated correctly!$'
    plug 0,1
    wait_for stdout.txt '^\[0x2211\] Hardware updated correctly!$'
    plug 0,1,2
    wait_for stdout.txt '^\[0x2311\] Hardware updated correctly!$'
    listings
    opened 0x2111 1
    opened 0x2211 1
    opened 0x2311 1
    plug 0,2
    wait_for stdout.txt '^\[0x2211\] board TVX02211 taken out$'
    plug 0,1,2
    wait_for stdout.txt '^\[0x2211\] Hardware updated correctly!$' 2
    listings
    opened 0x2111 1
    opened 0x2211 2
    opened 0x2311 1
    stop TERM
    finish 0
    grep -q '^tolvex-flash: no new board is taken, and none is being updated.$' stderr.txt ||
        fail "no stop notice"
    grep -q '^Station: .*sample.tvu: 4 passed, 0 failed in ' stdout.txt || fail "no summary"
    table ok,ok,ok,ok
    image 0
    image 1
    image 2
}

# Taken out in the middle of its update, the board fails as a vanished device does; plugged in
# again it is a new board and passes.
case_pulled_mid_update() {
    # (Two places, so that the workers share the trace rather than each starting it afresh.)
    station "devices=2 bootloaders=2 hold=block:5 hold_file=$work/go"
    plug 0
    wait_for trace.txt '# holding the answer'
    plug ""
    touch go
    wait_for stderr.txt '^\[0x2111\] Error on transmitting data to hardware!$'
    wait_for stdout.txt '^\[0x2111\] board TVX02111 taken out$'
    plug 0
    wait_for stdout.txt '^\[0x2111\] Hardware updated correctly!$'
    stop INT
    finish 19
    grep -q '^At least one device failed.$' stderr.txt || fail "no failure line"
    table failed,ok
    image 0
    opened 0x2111 2
}

# A board whose erase fails next to boards that pass, and an FTDI device without the
# bootloader: each failure is its own, said, and not tried again while the board stays.
case_failing_board_among_passing() {
    station "devices=4 bootloaders=3 erase@1=nak"
    plug 0,1,2,3
    wait_for stdout.txt 'Hardware updated correctly!$' 2
    wait_for stderr.txt '^\[0x2211\] Error on erasing the hardware!$'
    wait_for stderr.txt '^\[0x2411\] Unable to connect to the hardware!$'
    listings
    opened 0x2211 1
    opened 0x2411 1
    stop INT
    finish 19
    grep -Eq '^0x2211 +TVX02211 +failed .*Error on erasing the hardware!$' stdout.txt ||
        fail "the summary does not show the erase's failure"
    grep -Eq '^0x2411 +TVX02411 +failed .*Unable to connect to the hardware!$' stdout.txt ||
        fail "the summary does not show the device without bootloader"
    image 0
    image 2
}

# The first stop: the boards in flight finish and pass, a board plugged in meanwhile is not
# taken, and the station ends with 0 (the stop cut no update short).
case_first_stop_lets_boards_finish() {
    station "devices=3 bootloaders=3 hold=block:5 hold_file=$work/go"
    plug 0,1
    wait_for trace.txt '# holding the answer' 2
    stop INT
    wait_for stderr.txt 'no new board is taken; 2 boards being updated finish first'
    plug 0,1,2
    listings
    touch go
    finish 0
    table ok,ok
    image 0
    image 1
    opened 0x2311 0
    grep -q 'stopping after the current block' stderr.txt && fail "a worker was stopped"
    true
}

# The second stop reaches the boards in flight, which stop as a single update stops: after the
# block being sent. 143: a stop by SIGTERM cut them short.
case_second_stop_stops_boards() {
    station "devices=2 bootloaders=2 hold=block:5 hold_file=$work/go"
    plug 0,1
    wait_for trace.txt '# holding the answer' 2
    stop TERM
    wait_for stderr.txt 'no new board is taken; 2 boards being updated finish first'
    stop TERM
    wait_for stderr.txt '^\[0x2[12]11\] tolvex-flash: stopping after the current block' 2
    touch go
    finish 143
    table stopped,stopped
    for i in 0 1; do
        [ "$(stat -c %s "flash.$i.bin")" = 1500 ] || fail "device $i does not hold 6 blocks"
    done
}

# --json: the workers' objects and the station's device-arrived and device-left, read back with
# Python's parser; every board's result carries the file's SHA-256 as the station checked it.
case_json_events() {
    station "devices=2 bootloaders=2" --json
    plug 0
    wait_for stdout.txt '"event":"result"'
    plug 0,1
    wait_for stdout.txt '"event":"result"' 2
    plug 1
    wait_for stdout.txt '"event":"device-left"'
    stop HUP
    finish 0
    table ok,ok stderr.txt
    python3 - stdout.txt <<'PY' || fail "the JSON lines do not read back"
import hashlib, json, sys
sha256 = hashlib.sha256(open("sample.tvu", "rb").read()).hexdigest()
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert all(isinstance(e, dict) and {"event", "device", "stage", "bytes", "seconds"} <= e.keys()
           for e in events), "an object lacks a field"
def story(location):
    return [e["event"] for e in events if e["device"]["location"] == location
            and e["event"] in ("device-arrived", "result", "device-left")]
assert story("0x2111") == ["device-arrived", "result", "device-left"], story("0x2111")
assert story("0x2211") == ["device-arrived", "result"], story("0x2211")
for e in events:
    if e["event"].startswith("device-"):
        assert e["stage"] is None and e["bytes"] == 0, e
        assert e["device"]["serial"] == "TVX0" + e["device"]["location"][2:], e
    if e["event"] == "result":
        assert e["result"] == "ok" and e["code"] == 0 and e["sha256"] == sha256, e
station = [e["seconds"] for e in events if e["event"].startswith("device-")]
assert station == sorted(station), station
PY
}

# --log: every board's record, also of the board that failed, written by its worker.
case_log_each_board() {
    station "devices=2 bootloaders=2 erase@1=nak" --log "$work/units.log"
    plug 0,1
    wait_for stdout.txt '^\[0x2111\] Hardware updated correctly!$'
    wait_for stderr.txt '^\[0x2211\] Error on erasing the hardware!$'
    plug 0
    wait_for stdout.txt '^\[0x2211\] board TVX02211 taken out$'
    plug 0,1
    wait_for stderr.txt '^\[0x2211\] Error on erasing the hardware!$' 2
    stop INT
    finish 19
    log 0x2111:ok 0x2211:erase_failed:2
}

# Two stations on one computer, each with its own bus, keep one log: every record whole.
case_log_two_stations_one_file() {
    local side pids=()
    for side in a b; do
        mkdir -p "$side"
        printf '0,1,2\n' >"$side/plugged"
        (cd "$side" && TOLVEX_SIM="timescale=0;devices=3;bootloaders=3;flash=$work/$side/flash.bin;plugged=$work/$side/plugged" \
            exec "$flash" --log "$work/units.log" --station "$work/sample.tvu" >stdout.txt 2>stderr.txt) &
        pids+=("$!")
    done
    for side in a b; do
        pid=${pids[0]}
        [ "$side" = b ] && pid=${pids[1]}
        wait_for "$side/stdout.txt" 'Hardware updated correctly!$' 3
    done
    pid=""
    kill -TERM "${pids[@]}"
    for pid in "${pids[@]}"; do
        wait "$pid" || fail "a station ended with $?"
    done
    pid=""
    log 0x2111:ok:2 0x2211:ok:2 0x2311:ok:2
}

# A power cut while a board is being written: the station and its workers gone at once, and
# the record of the board that passed before it intact.
case_log_cut_mid_update() {
    station "devices=2 bootloaders=2 hold@1=block:5 hold_file@1=$work/go" --log "$work/units.log"
    plug 0
    wait_for stdout.txt '^\[0x2111\] Hardware updated correctly!$'
    plug 0,1
    wait_for trace.txt '# holding the answer'
    pkill -KILL -P "$pid"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    pid=""
    log 0x2111:ok
}

# A log that cannot be written ends the station before it lists the bus.
case_log_refused_before_the_bus() {
    station "devices=1 bootloaders=1" --log "$work/nowhere/units.log"
    plug 0
    finish 2
    grep -Eq '^tolvex-flash: cannot write records to .*/nowhere/units.log: No such file or directory. Nothing was opened.$' stderr.txt ||
        fail "no refusal of the log"
    ! grep -q 'FT_' trace.txt 2>/dev/null || fail "the station reached the driver"
}

declare -F "case_$name" >/dev/null || { echo "run_station_case: no case '$name'" >&2; exit 2; }
"case_$name"
echo "ok: $name"
