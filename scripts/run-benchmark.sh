#!/usr/bin/env bash
# The benchmark: builds the release preset and runs update-bench, which times the same transfer
# with the FTDI latency timer as it comes and lowered, at real time against the simulator,
# next to the line's limit, and measures the CPU share and the peak memory of tolvex-flash
# updates (about half a minute). Numbers depend on the machine being otherwise idle: a busy
# machine wakes the update late and costs the lowered timer most.
# Then tolvex-flash --all updates 8 simulated devices in parallel, and 1, at real time: the
# wall time of each, their ratio, and the CPU of the parent and all its workers. Last,
# station-bench runs tolvex-flash --station with 8 places through 200 boards plugged in and
# taken out on a random schedule (about two and a half minutes): plug to first byte, units per
# hour against the bound for that schedule, CPU idle and with 8 boards at once, memory.
#
# Usage: scripts/run-benchmark.sh [--payload N]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

echo "=== Building the release preset ==="
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target update-bench station-bench
cmake --build --preset release -j "$(nproc)" --target tolvex-flash tvu-sample tolvex_sim_driver

echo
echo "=== update-bench (load average: $(cut -d' ' -f1-3 /proc/loadavg)) ==="
build/release/bin/update-bench "$@"

echo
echo "=== tolvex-flash --all: 8 devices in parallel against 1, real time (load average: $(cut -d' ' -f1-3 /proc/loadavg)) ==="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$PWD/build/release/bin
driver=$PWD/build/release/sim/driver
"$bin/tvu-sample" --payload 60000 "$work/sample.tvu" >/dev/null
# Best of three runs of `tolvex-flash --all` on N devices: "wall user+sys" in seconds. The
# times of bash's `time` include every worker, reaped by tolvex-flash.
parallel_run() {
    local devices=$1 best="" line
    for _ in 1 2 3; do
        line=$(cd "$work" && export LD_LIBRARY_PATH=$driver \
            TOLVEX_SIM="devices=$devices;bootloaders=$devices" TIMEFORMAT='%R %U %S' &&
            { time "$bin/tolvex-flash" --all sample.tvu >/dev/null 2>&1; } 2>&1 | tail -n 1)
        line=$(awk '{ printf "%.3f %.3f", $1, $2 + $3 }' <<<"$line")
        if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
            best=$line
        fi
    done
    echo "$best"
}
one=$(parallel_run 1)
eight=$(parallel_run 8)
awk -v one="$one" -v eight="$eight" 'BEGIN {
    split(one, o, " "); split(eight, e, " ")
    printf "1 device:   wall %.2f s, CPU %.3f s\n", o[1], o[2]
    printf "8 devices:  wall %.2f s, CPU %.3f s (parent and 8 workers)\n", e[1], e[2]
    printf "wall ratio 8/1: %.3f (target <= 1.15)\n", e[1] / o[1]
    printf "CPU over the 8-device wall: %.2f %% of one core (target < 5 %%)\n", 100 * e[2] / e[1]
}'

echo
echo "=== station-bench: tolvex-flash --station, 8 places, 200 boards, real time (load average: $(cut -d' ' -f1-3 /proc/loadavg)) ==="
build/release/bin/station-bench
