# Sourced by the end-to-end case scripts (run_live_case.sh, run_serial_case.sh,
# run_multi_case.sh): how a case fails and how it waits for the program. The caller sets
# `work` (the case's folder, holding stdout.txt, stderr.txt and trace.txt) and `pid` (the
# program while it runs, else empty); `tool_pid` is a helper process of its own, if any.

# Ends the case as failed: says why, kills what still runs, shows the streams and the trace.
fail() {
    echo "FAIL: $*"
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
    [ -n "${tool_pid:-}" ] && kill -KILL "$tool_pid" 2>/dev/null
    echo "--- stdout:"; cat "$work/stdout.txt" 2>/dev/null
    echo "--- stderr:"; cat "$work/stderr.txt" 2>/dev/null
    echo "--- trace (last lines):"; tail -n 15 "$work/trace.txt" 2>/dev/null
    exit 1
}

# ends_within SECONDS WHAT: waits, in short sleeps, until the program (`pid`) has ended; fails
# saying "WHAT did not end" when it is still running after SECONDS.
ends_within() {
    local tenths=$(($1 * 10))
    for _ in $(seq "$tenths"); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "$2 did not end"
    return 0
}

# wait_for FILE PATTERN [COUNT]: waits, in short sleeps and for at most 30 s, until FILE holds
# COUNT (default 1) lines matching the extended regular expression PATTERN. Fails at once if
# the program (`pid`) ends meanwhile: what it was waited for cannot come any more.
wait_for() {
    local file=$1 pattern=$2 count=${3:-1} found
    for _ in $(seq 600); do
        found=$(grep -Ec -- "$pattern" "$file" 2>/dev/null)
        [ "${found:-0}" -ge "$count" ] && return 0
        if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then
            fail "the program ended while waiting for '$pattern' in $file"
        fi
        sleep 0.05
    done
    fail "'$pattern' did not appear $count time(s) in $file"
}

# expect_end CODE EXPECTED STDERR_REGEX [STDOUT_REGEX]: the program ended with EXPECTED, and
# each stream, its lines joined by blanks, matches its extended regular expression ("": any).
expect_end() {
    local code=$1 expected=$2 stderr_regex=$3 stdout_regex=${4:-}
    [ "$code" = "$expected" ] || fail "exit code $code, expected $expected"
    if [ -n "$stderr_regex" ]; then
        tr '\n' ' ' <stderr.txt | grep -Eq -- "$stderr_regex" || fail "stderr does not match '$stderr_regex'"
    fi
    if [ -n "$stdout_regex" ]; then
        tr '\n' ' ' <stdout.txt | grep -Eq -- "$stdout_regex" || fail "stdout does not match '$stdout_regex'"
    fi
}
