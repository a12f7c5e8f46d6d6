#!/usr/bin/env bash
# One case of tolvex-flash on a serial port (Linux): tvu-sim-serial serves the emulated device
# on a pseudo-terminal, and the built program updates it through --port, the real termios code
# and the kernel's terminal between them.
#
#   run_serial_case.sh FLASH SAMPLE TOOL WORK_DIR SAMPLE_OPTIONS KEYS EXIT STDERR_REGEX CHECKS \
#                      [-- PROGRAM_ARGS...]
#
# SAMPLE_OPTIONS  tvu-sample's options for the update file
# KEYS            scenario keys, blank-separated (timescale=0 unless one is given)
# EXIT            the exit code expected
# STDERR_REGEX    an extended regular expression standard error must match ("" for none)
# CHECKS          blank-separated: image (the device holds the payload), noerase (identified,
#                 never erased), log (the success log on standard output), busy (while the
#                 update erases, a second tolvex-flash on the same port is refused as busy)
# PROGRAM_ARGS    tolvex-flash's arguments before the file; @PORT@ is the terminal's path
set -u
# shellcheck source=case_helpers.sh
. "$(dirname "$0")/case_helpers.sh"

if [ $# -lt 9 ]; then
    echo "usage: $0 FLASH SAMPLE TOOL WORK_DIR SAMPLE_OPTIONS KEYS EXIT STDERR_REGEX CHECKS [-- ARGS...]" >&2
    exit 2
fi
flash=$1 sample=$2 tool=$3 work=$4 sample_options=$5 keys=$6 expect_exit=$7 stderr_regex=$8
checks=$9
shift 9
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
program_args=("$@")

tool_pid="" pid=""

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# shellcheck disable=SC2086
"$sample" $sample_options sample.tvu >/dev/null || fail "tvu-sample failed"

scenario=(flash=flash.bin trace=trace.txt)
case " $keys " in *" timescale="*) ;; *) scenario+=(timescale=0) ;; esac
# shellcheck disable=SC2206
scenario+=($keys)
"$tool" "${scenario[@]}" >tool.txt 2>tool-stderr.txt &
tool_pid=$!
wait_for tool.txt "^/"
pty=$(head -n 1 tool.txt)
args=("${program_args[@]//@PORT@/$pty}")

"$flash" "${args[@]}" sample.tvu >stdout.txt 2>stderr.txt &
pid=$!
if [[ " $checks " == *" busy "* ]]; then
    # The first update holds the port while it erases: a second one must be turned away.
    wait_for trace.txt 'host -> device \[58 45'
    "$flash" -v --port "$pty" sample.tvu >second-stdout.txt 2>second-stderr.txt
    second=$?
    [ "$second" = 13 ] || fail "the second update exited $second, not 13: $(cat second-stderr.txt)"
    grep -q "held by another program" second-stderr.txt ||
        fail "the second update did not say the port is busy: $(cat second-stderr.txt)"
fi
wait "$pid"
code=$?
pid=""

kill -TERM "$tool_pid"
wait "$tool_pid"
tool_code=$?
tool_pid=""
[ "$tool_code" = 0 ] || fail "tvu-sim-serial ended with $tool_code: $(cat tool-stderr.txt)"

expect_end "$code" "$expect_exit" "$stderr_regex"
last=$(tail -n 1 stdout.txt)
if [ "$expect_exit" != 0 ] && [ "$last" = "Hardware updated correctly!" ]; then
    fail "a failed run ended with the success line"
fi
for check in $checks; do
    case $check in
        image)
            tail -c +17 sample.tvu | cmp -s - flash.bin ||
                fail "the device does not hold the payload"
            ;;
        noerase)
            grep -q 'host -> device \[58 58' trace.txt || fail "the device was never identified"
            ! grep -q 'host -> device \[58 45' trace.txt || fail "the hardware was erased"
            ;;
        log)
            [ "$last" = "Hardware updated correctly!" ] || fail "the last line is '$last'"
            for line in "Erasing..." "Transmitting..." "Verifying..."; do
                grep -qx -- "$line" stdout.txt || fail "stdout lacks '$line'"
            done
            ;;
        busy) ;;
        *) fail "unknown check '$check'" ;;
    esac
done
echo "ok: exit $code"
