#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan+UBSan) and runs each for SECONDS
# (default 20) from a copy of its seed corpus, after replaying its regression inputs. Reports
# per target the executions, the rate, and every crash, timeout, leak or out-of-memory; exits
# nonzero on any finding. Nothing in the source tree changes: the corpus copies, the logs and
# the inputs of the findings go to build/fuzz/runs/<target>/, the targets' scratch files to a
# folder under /dev/shm that is removed at the end.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]     (targets: all three by default)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(fuzz_update_file fuzz_bootloader fuzz_update_hardware)
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "fuzz: SECONDS must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

scripts/install-deps.sh fuzz

echo "=== fuzz: configure, build ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

bin=build/fuzz/bin
runs=build/fuzz/runs
# The targets write each input to a file under TMPDIR; a finding aborts the target before it
# can clean up, so the whole folder goes at the end. Memory rather than disk where possible.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/tolvex-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
status=0
summary=()
for target in "${targets[@]}"; do
    work="$runs/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
    seeds=$(find "$work/corpus" -type f | wc -l)

    # Inputs that once broke an invariant, each run once as it is.
    regressions=(tests/fuzz/regressions/"$target"/*)
    regression_result="none"
    if [ -e "${regressions[0]}" ]; then
        echo "=== $target: replaying ${#regressions[@]} regression input(s) ==="
        if "$bin/$target" "${regressions[@]}" >"$work/regressions.log" 2>&1; then
            regression_result="${#regressions[@]} passed"
        else
            regression_result="FAILED"
            status=1
            grep -E "invariant violated|ERROR: " "$work/regressions.log" | head -3 >&2 || true
            echo "  log: $work/regressions.log" >&2
        fi
    fi

    echo "=== $target: fuzzing for $seconds s from $seeds seed(s) ==="
    set +e
    "$bin/$target" "$work/corpus" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$work/findings/" >"$work/fuzz.log" 2>&1
    exit_code=$?
    set -e

    stat() { sed -n "s/^stat::$1: *//p" "$work/fuzz.log" | tail -1; }
    count() { find "$work/findings" -name "$1-*" | wc -l; }
    executions=$(stat number_of_executed_units)
    rate=$(stat average_exec_per_sec)
    crashes=$(count crash)
    timeouts=$(count timeout)
    leaks=$(count leak)
    ooms=$(count oom)
    corpus=$(find "$work/corpus" -type f | wc -l)
    tolerated=$(cat "$work"/*.log | grep -c "^known fault tolerated" || true)
    line="$target: ${executions:-?} executions (${rate:-?}/s), corpus $seeds -> $corpus,"
    line+=" regression inputs: $regression_result; crashes $crashes, timeouts $timeouts, leaks $leaks,"
    line+=" out-of-memory $ooms"
    if ((tolerated > 0)); then
        line+="; known stale-reply fault tolerated"
    fi
    summary+=("$line")
    if ((exit_code != 0 || crashes + timeouts + leaks + ooms > 0)); then
        status=1
        grep -E "invariant violated|ERROR: |SUMMARY: " "$work/fuzz.log" | head -5 >&2 || true
        for finding in "$work/findings"/*; do
            [ -e "$finding" ] && echo "  finding: $finding (replay: $bin/$target $finding)" >&2
        done
        echo "  log: $work/fuzz.log" >&2
    fi
done

echo "=== fuzz: summary ==="
printf '%s\n' "${summary[@]}"
exit "$status"
