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

# wait_for FILE PATTERN [COUNT]: waits, in short sleeps and for at most 30 s, until FILE holds
# COUNT (default 1) lines matching the extended regular expression PATTERN. Fails at once if
# the program (`pid`) ends meanwhile: what it was waited for cannot come any more.
wait_for() {
    local file=$1 pattern=$2 count=${3:-1}
    for _ in $(seq 600); do
        [ "$(grep -Ec -- "$pattern" "$file" 2>/dev/null)" -ge "$count" ] && return 0
        if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then
            fail "the program ended while waiting for '$pattern' in $file"
        fi
        sleep 0.05
    done
    fail "'$pattern' did not appear $count time(s) in $file"
}
