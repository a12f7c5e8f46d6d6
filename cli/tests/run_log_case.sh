#!/usr/bin/env bash
# One case of tolvex-flash's log of unit records (--log, Linux): the built program against the
# simulated driver, the log read back afterwards by check_unit_log.py with Python's JSON parser.
#
#   run_log_case.sh FLASH SAMPLE DRIVER_DIR WORK_DIR VERSION KEYS SEED ACTION EXIT STDERR_REGEX \
#                   STDOUT_REGEX RECORDS [-- PROGRAM_ARGS...]
#
# KEYS     scenario keys, blank-separated (timescale=0, flash and trace files are added)
# SEED     single updates of the first device run (and recorded) before the case's own run
# ACTION   run          run the program once
#          parallel:N   run it N times at once, each against a simulated bus of its own, all on
#                       the one log; each must end with EXIT
#          kill:N       once the log holds N records more than the seed, end the program and
#                       every worker with SIGKILL (a device of the case holds its answer)
#          torn         the log ends with a torn record (no line end) before the run
#          lost:N       once the log holds N records more than the seed, the log is removed and
#                       its folder made read-only; then the held device goes on. Runs the
#                       program as nobody when the case runs as root, who may write anywhere.
#          readonly     the log is a read-only file (as nobody, as above)
#          strace       run under strace: the record is written and flushed to the disk before
#                       the unit's result is written, and (several devices) before the parent
#                       shows the device as updated
# EXIT     the exit code expected
# STDERR_REGEX, STDOUT_REGEX  extended regular expressions the streams must match ("": any)
# RECORDS  blank-separated: check_unit_log.py's expectations (LOC:RESULT[:N], torn=N), or
#          unchanged (the log is as it was before the run), missing (there is no log), noopen
#          (the trace shows no device opened)
# PROGRAM_ARGS  @FILE@ is the update file's absolute path, @LOG@ the log's, @WORK@ the case's
#               folder
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=case_helpers.sh
. "$here/case_helpers.sh"

if [ $# -lt 12 ]; then
    echo "usage: $0 FLASH SAMPLE DRIVER_DIR WORK_DIR VERSION KEYS SEED ACTION EXIT STDERR_REGEX STDOUT_REGEX RECORDS [-- ARGS...]" >&2
    exit 2
fi
flash=$1 sample=$2 driver_dir=$3 work=$4 version=$5 keys=$6 seed=$7 action=$8 expect_exit=$9
stderr_regex=${10} stdout_regex=${11} records=${12}
shift 12
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

pid=""
# A read-only file or folder holds only against someone else: as root these cases run the
# program as nobody, in a folder of its own under /tmp with its own copy of the program and the
# driver, since nobody may not be able to reach the build folder (a checkout under /root).
as_user=()
private=""
if [[ $action == lost:* || $action == readonly ]] && [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    private=$(mktemp -d /tmp/tolvex-log-case.XXXXXX) || exit 1
    chmod 755 "$private"
    mkdir -p "$private/driver"
    cp -L "$flash" "$private/tolvex-flash" && cp -L "$driver_dir"/* "$private/driver/" || exit 1
    flash=$private/tolvex-flash driver_dir=$private/driver work=$private/case
    # A sanitizer's suppressions file, where a preset names one, must be readable by nobody too.
    for options in ASAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
        value=${!options:-}
        [[ $value =~ suppressions=([^:]*) ]] || continue
        copy=$private/$options.supp
        cp "${BASH_REMATCH[1]}" "$copy" || exit 1
        export "$options=${value/suppressions=${BASH_REMATCH[1]}/suppressions=$copy}"
    done
fi
# A device held for the case lets go whichever way the case ends, so that no worker is left
# waiting for it.
trap 'touch "$work/release" 2>/dev/null; [ -z "$private" ] || rm -rf "$private"' EXIT

rm -rf "$work"
mkdir -p "$work/log"
cd "$work" || exit 1
"$sample" --payload 6000 --seed 5 sample.tvu >/dev/null || fail "tvu-sample failed"
log=$work/log/units.log
program_args=()
for arg in "$@"; do
    arg=${arg//@FILE@/$work/sample.tvu}
    arg=${arg//@LOG@/$log}
    program_args+=("${arg//@WORK@/$work}")
done
export LD_LIBRARY_PATH=$driver_dir
since=$(date +%s.%N)

scenario() { # the simulated bus for a run in folder $1
    local text="timescale=0;flash=$1/flash.bin;trace=$1/trace.txt" key
    for key in $keys; do
        text="$text;$key"
    done
    echo "$text"
}
records_in_log() {
    [ -f "$log" ] && wc -l <"$log" || echo 0
}
# wait_for_records N: waits (30 s at most) until the log holds N lines.
wait_for_records() {
    for _ in $(seq 600); do
        [ "$(records_in_log)" -ge "$1" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended before the log held $1 records"
        sleep 0.05
    done
    fail "the log did not come to hold $1 records"
}

for ((i = 0; i < seed; i++)); do
    TOLVEX_SIM=$(scenario "$work/seed") "$flash" --log "$log" sample.tvu >/dev/null 2>&1 ||
        fail "seeding the log failed"
done
[ "$(records_in_log)" = "$seed" ] || fail "the seed runs left $(records_in_log) records"

if ((${#as_user[@]})); then
    chown -R 65534:65534 "$work"
fi
case $action in
    torn) printf '{"schema":1,"time":"2026-12-13T14:4' >>"$log" ;;
    readonly) chmod 444 "$log" 2>/dev/null || true ;;
esac
cp "$log" before.log 2>/dev/null || : >before.log

export TOLVEX_SIM
TOLVEX_SIM=$(scenario "$work")
case $action in
    parallel:*)
        pids=()
        for ((k = 0; k < ${action#parallel:}; k++)); do
            mkdir -p "run.$k"
            (cd "run.$k" && TOLVEX_SIM=$(scenario "$work/run.$k") exec "$flash" \
                "${program_args[@]}" >stdout.txt 2>stderr.txt) &
            pids+=($!)
        done
        for k in "${!pids[@]}"; do
            wait "${pids[$k]}"
            code=$?
            [ "$code" = "$expect_exit" ] || fail "run $k ended with $code"
        done
        cat run.*/stdout.txt >stdout.txt
        cat run.*/stderr.txt >stderr.txt
        ;;
    strace)
        # LeakSanitizer cannot work under ptrace, and says so with a failure (asan preset).
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            strace -f -s 4096 -e trace=write,fsync,openat -o strace.txt "$flash" \
            "${program_args[@]}" >stdout.txt 2>stderr.txt
        code=$?
        ;;
    *)
        "${as_user[@]}" "$flash" "${program_args[@]}" >stdout.txt 2>stderr.txt &
        pid=$!
        case $action in
            kill:*)
                wait_for_records $((seed + ${action#kill:}))
                # As a power cut would: every worker and the parent at once, nothing cleaned.
                # shellcheck disable=SC2046
                kill -KILL $(pgrep -P "$pid") "$pid"
                ;;
            lost:*)
                wait_for trace.txt '# holding'
                wait_for_records $((seed + ${action#lost:}))
                cp "$log" before.log
                rm -f "$log"
                chmod 555 "$work/log"
                touch release
                ;;
        esac
        wait "$pid"
        code=$?
        pid=""
        [[ $action == kill:* ]] && code=killed
        ;;
esac

expect_end "$code" "$expect_exit" "$stderr_regex" "$stdout_regex"

expectations=()
for item in $records; do
    case $item in
        unchanged) cmp -s before.log "$log" || fail "the log changed" ;;
        missing) [ ! -e "$log" ] || fail "a log was made" ;;
        noopen) ! grep -qs 'FT_W32_CreateFile' trace.txt || fail "a device was opened" ;;
        *) expectations+=("$item") ;;
    esac
done
if ((${#expectations[@]})); then
    checked=$log
    [[ $action == lost:* ]] && checked=before.log
    python3 "$here/check_unit_log.py" "$checked" "$work/sample.tvu" "$version" "$since" \
        "${expectations[@]}" || fail "the log does not read back as expected"
fi

if [ "$action" = strace ]; then
    python3 - strace.txt "$log" <<'PY' || fail "a unit was shown as done before its record was on the disk"
import re, sys
# Each call by its start ("PID name(args...") and, for one another process interrupted, the
# index of its end ("PID <... name resumed>"): a call counts from where it returned.
calls = []
pending = {}
for line in open(sys.argv[1]):
    started = re.match(r"^(\d+) +(\w+)\((\d+)?(.*)$", line)
    resumed = re.match(r"^(\d+) +<\.\.\. (\w+) resumed>(.*)$", line)
    if started:
        calls.append([started.group(1), started.group(2), started.group(3), started.group(4),
                      len(calls)])
        if "<unfinished ...>" in line:
            pending[(started.group(1), started.group(2))] = calls[-1]
    elif resumed and (resumed.group(1), resumed.group(2)) in pending:
        call = pending.pop((resumed.group(1), resumed.group(2)))
        call[3] += resumed.group(3)
        call[4] = len(calls)
        calls.append([resumed.group(1), "resumed", None, "", len(calls)])
log = sys.argv[2]
# Each process's record: the descriptor opened on the log, the record's write on it, its fsync.
flushed = {}  # pid -> index where the fsync after its record returned
log_fd = {}
written = {}
for at, (pid, name, fd, rest, ended) in enumerate(calls):
    if name == "openat" and f'"{log}"' in rest and "O_APPEND" in rest:
        got = re.search(r"= (\d+)$", rest.strip())
        if got:
            log_fd[pid] = got.group(1)
    elif name == "write" and fd == log_fd.get(pid) and '{\\"schema\\":1' in rest:
        written[pid] = at
    elif name == "fsync" and fd == log_fd.get(pid) and pid in written:
        flushed.setdefault(pid, ended)
assert written, "no record was written"
assert set(flushed) == set(written), "a record was not flushed to the disk"
locations = {}
for at, (pid, name, fd, rest, ended) in enumerate(calls):
    if name != "write" or fd != "1":
        continue
    # The unit's own result: the success line, or (a worker) its JSON result.
    if pid in flushed and ("Hardware updated correctly!" in rest and '\\"event\\"' not in rest):
        assert flushed[pid] < at, f"process {pid} said it was done before its fsync"
    result = re.search(r'\\"event\\":\\"result\\",\\"device\\":\{\\"location\\":\\"(0x[0-9A-F]+)', rest)
    if result and pid in flushed:
        assert flushed[pid] < at, f"process {pid} wrote its result before its fsync"
        locations[result.group(1)] = pid
# The parent shows a device as updated only after that device's record is on the disk.
for at, (pid, name, fd, rest, ended) in enumerate(calls):
    shown = re.search(r"\[(0x[0-9A-F]+)\] Hardware updated correctly!", rest)
    if name == "write" and shown:
        worker = locations.get(shown.group(1))
        assert worker, f"{shown.group(1)} shown, but no worker wrote its result"
        assert flushed[worker] < at, f"{shown.group(1)} shown before its record was flushed"
print(f"ok: {len(flushed)} records flushed before their units were shown")
PY
fi
echo "ok: exit $code"
