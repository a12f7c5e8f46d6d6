#!/usr/bin/env bash
# One case of the production station (Linux): the built tolvex-flash --station against the
# simulated driver, whose plugged file (plugged=...) lets the case plug boards in and take them
# out at moments of its choosing, and whose held answers (hold=..., hold_file=go) keep boards
# in the middle of their update while the case acts. Each case is a function below.
#
#   run_station_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR CASE
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_helpers.sh
. "$here/case_helpers.sh"

if [ $# -ne 5 ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR CASE" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 name=$5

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
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the station did not end"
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

declare -F "case_$name" >/dev/null || { echo "run_station_case: no case '$name'" >&2; exit 2; }
"case_$name"
echo "ok: $name"
