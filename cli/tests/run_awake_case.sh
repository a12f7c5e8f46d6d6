#!/usr/bin/env bash
# One case of tolvex-flash keeping the computer awake (Linux): a private bus stands in for the
# system bus (DBUS_SYSTEM_BUS_ADDRESS) and a stand-in for logind records every Inhibit call and
# when the lock's descriptor was closed. The simulated device holds its answer to one command
# until the case has looked at the locks (hold=..., hold_file=...):
#
#   run_awake_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR BUS FILE HOLD ACTION EXIT STDERR_REGEX \
#                     LOCKS SCENARIO_KEYS -- [PROGRAM_ARGS...]
#
# BUS      logind | logind:refuse=WHAT (logind refuses that lock) | bus (a bus without
#          logind) | none (nothing at the bus's address)
# FILE     sample | text (not an update file)
# HOLD     block:K | erase | identify | none; the command whose answer waits (on every device)
# ACTION   none | INT | TERM; a signal sent while the answer waits
# EXIT     the exit code expected; STDERR_REGEX an extended regular expression stderr must match
# KEYS     more scenario keys, blank-separated
# LOCKS    how many locks are held while the answer waits, each taken by tolvex-flash (sleep
#          blocked, shutdown delayed), and each released by the end; 0: no Inhibit call at all
# With --station among the ARGS every device is plugged in (plugged=...) before the station
# starts; once every board has passed, the station must let its locks go while it waits for
# more boards, and then a SIGTERM ends it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_helpers.sh
. "$here/case_helpers.sh"
# shellcheck source=../../tests/support/private_bus.sh
. "$here/../../tests/support/private_bus.sh"

if [ $# -lt 13 ] || [ "${13}" != "--" ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR BUS FILE HOLD ACTION EXIT STDERR_REGEX LOCKS KEYS -- [ARGS...]" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 bus=$5 file_kind=$6 hold=$7 action=$8 expect_exit=$9
stderr_regex=${10} locks=${11} keys=${12}
shift 13
program_args=("$@")

pid=""
trap stop_private_buses EXIT
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
case $file_kind in
    sample) "$sample" --payload 60000 sample.tvu >/dev/null || fail "tvu-sample failed" ;;
    text) echo "not an update file" >sample.tvu ;;
    *) fail "unknown file kind '$file_kind'" ;;
esac

case $action in
    none | INT | TERM) ;;
    *) fail "unknown action '$action'" ;;
esac
case $bus in
    logind*)
        start_private_bus system "$work" || fail "no private bus"
        refuse=()
        [[ $bus == logind:refuse=* ]] && refuse=(--refuse "${bus#logind:refuse=}")
        start_stand_in logind "$work/logind.log" "${refuse[@]}" || fail "no logind stand-in"
        ;;
    bus) start_private_bus system "$work" || fail "no private bus" ;;
    none) export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus-here" ;;
    *) fail "unknown bus '$bus'" ;;
esac
touch logind.log

export LD_LIBRARY_PATH=$driver_dir
scenario="timescale=0;trace=trace.txt"
[ "$hold" != none ] && scenario="$scenario;hold=$hold;hold_file=release"
for key in $keys; do
    scenario="$scenario;$key"
done
devices=1
for key in $keys; do
    [[ $key == devices=* ]] && devices=${key#devices=}
done
station=false
[[ " ${program_args[*]} " == *" --station "* ]] && station=true
if $station; then
    seq -s, 0 $((devices - 1)) >plugged
    scenario="$scenario;plugged=$work/plugged"
fi
export TOLVEX_SIM=$scenario

# locks_are HELD RELEASED: the stand-in's record, right now
locks_are() {
    local taken released
    taken=$(grep -c '^inhibit ' logind.log)
    released=$(grep -c '^released ' logind.log)
    [ "$taken" = "$1" ] && [ "$released" = "$2" ]
}

"$flash" "${program_args[@]}" sample.tvu >stdout.txt 2>stderr.txt &
pid=$!
if [ "$hold" != none ]; then
    # Every device that holds an answer got there after the locks were taken.
    wait_for trace.txt "# holding" "$devices"
    locks_are "$locks" 0 || fail "while the device holds its answer, logind has: $(tr '\n' ';' <logind.log)"
    if [ "$action" != none ]; then
        kill "-$action" "$pid"
        # The notice is written by the handler: once it is there, the stop was seen.
        wait_for stderr.txt "^tolvex-flash: "
    fi
    touch release
fi
if $station; then
    wait_for stdout.txt 'Hardware updated correctly!$' "$devices"
    # Waiting for boards keeps nothing awake.
    [ "$locks" -gt 0 ] && wait_for logind.log "^released " "$locks"
    kill -TERM "$pid"
fi
code=0
wait "$pid" || code=$?
pid=""
expect_end "$code" "$expect_exit" "$stderr_regex"

# Each lock is the program's, sleep blocked and shutdown delayed, and was let go by the end.
if [ "$locks" -gt 0 ]; then
    wait_for logind.log "^released " "$locks"
fi
locks_are "$locks" "$locks" || fail "at the end, logind has: $(tr '\n' ';' <logind.log)"
if [ "$locks" -gt 0 ]; then
    [ "$(grep -c ' what=sleep who=tolvex-flash mode=block$' logind.log)" -ge 1 ] ||
        fail "no sleep lock of tolvex-flash: $(tr '\n' ';' <logind.log)"
    if [[ $bus != logind:refuse=shutdown ]]; then
        [ "$(grep -c ' what=sleep ' logind.log)" = "$(grep -c ' what=shutdown who=tolvex-flash mode=delay$' logind.log)" ] ||
            fail "not one shutdown delay per sleep lock: $(tr '\n' ';' <logind.log)"
    fi
fi
echo "ok: exit $code, $locks lock(s) held during the update and released"
