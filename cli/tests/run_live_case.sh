#!/usr/bin/env bash
# One case that acts on tolvex-flash while it runs (Linux): a signal, a change to the update
# file, an output whose reader goes away. The simulated device holds its answer to one command
# until a release file appears (hold=..., hold_file=...), so the action always happens at the
# same point of the update, whatever the machine's speed:
#
#   run_live_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR HOLD ACTION EXIT STDERR_REGEX CHECKS \
#                    [SCENARIO_KEYS] [-- PROGRAM_ARGS...]
#
# HOLD     identify | erase | verify | block:K; the command whose answer waits
# ACTION   TERM | HUP | INT          the signal, sent while the answer waits
#          cut:SIZE | append | rewrite:OFFSET   done to the update file meanwhile
#          reader-gone               standard output is a pipe whose reader leaves after the
#                                    first line
#          full-output               standard output is /dev/full (no wait involved)
# EXIT     the exit code expected
# STDERR_REGEX  an extended regular expression standard error must match ("" for none)
# CHECKS   blank-separated: image (the device holds the payload as it was checked), noerase,
#          noverify, blocks=N (the device holds N blocks of 250 bytes), closed (the device was
#          closed exactly once)
set -u
# shellcheck source=case_helpers.sh
. "$(dirname "$0")/case_helpers.sh"

if [ $# -lt 9 ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR HOLD ACTION EXIT STDERR_REGEX CHECKS [KEYS] [-- ARGS...]" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 hold=$5 action=$6 expect_exit=$7 stderr_regex=$8
checks=$9
shift 9
keys=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    keys=$1
    shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
program_args=("$@")

pid=""

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
"$sample" --payload 60000 --seed 3 sample.tvu >/dev/null || fail "tvu-sample failed"
cp sample.tvu checked.tvu
export LD_LIBRARY_PATH=$driver_dir
scenario="timescale=0;flash=flash.bin;trace=trace.txt"
if [ "$action" != "full-output" ]; then
    scenario="$scenario;hold=$hold;hold_file=release"
fi
[ -n "$keys" ] && scenario="$scenario;$keys"
export TOLVEX_SIM=$scenario

case $action in
    reader-gone)
        mkfifo out.fifo
        "$flash" "${program_args[@]}" sample.tvu >out.fifo 2>stderr.txt &
        pid=$!
        exec 3<out.fifo
        IFS= read -r first <&3 || fail "no first line on standard output"
        echo "$first" >stdout.txt
        ;;
    full-output)
        "$flash" "${program_args[@]}" sample.tvu >/dev/full 2>stderr.txt &
        pid=$!
        ;;
    *)
        "$flash" "${program_args[@]}" sample.tvu >stdout.txt 2>stderr.txt &
        pid=$!
        ;;
esac

if [ "$action" != "full-output" ]; then
    wait_for trace.txt "# holding"
fi
case $action in
    TERM | HUP | INT)
        kill "-$action" "$pid"
        # The notice is written by the handler: once it is there, the stop was seen.
        wait_for stderr.txt "^tolvex-flash: "
        ;;
    cut:*) truncate -s "${action#cut:}" sample.tvu ;;
    append) printf 'appended after the checks' >>sample.tvu ;;
    rewrite:*)
        printf 'same length, other bytes' |
            dd of=sample.tvu bs=1 seek="${action#rewrite:}" conv=notrunc status=none
        ;;
    reader-gone) exec 3<&- ;;
    full-output) ;;
    *) fail "unknown action '$action'" ;;
esac
touch release
wait "$pid"
code=$?
pid=""

expect_end "$code" "$expect_exit" "$stderr_regex"
for check in $checks; do
    case $check in
        image)
            tail -c +17 checked.tvu | cmp -s - flash.bin ||
                fail "the device does not hold the payload that was checked"
            ;;
        noerase) ! grep -q '\[58 45\]' trace.txt || fail "the hardware was erased" ;;
        noverify) ! grep -q '\[58 56' trace.txt || fail "a verify was sent" ;;
        blocks=*)
            size=$(stat -c %s flash.bin 2>/dev/null || echo 0)
            [ "$size" = $((${check#blocks=} * 250)) ] || fail "the device holds $size bytes"
            ;;
        closed)
            closes=$(grep -c 'FT_W32_CloseHandle' trace.txt)
            [ "$closes" = 1 ] || fail "the device was closed $closes times"
            ;;
        *) fail "unknown check '$check'" ;;
    esac
done
echo "ok: exit $code"
