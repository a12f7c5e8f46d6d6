#!/usr/bin/env bash
# The benchmark: builds the release preset and runs update-bench, which times the same transfer
# with the FTDI latency timer as it comes and lowered, at real time against the simulator,
# next to the line's limit, and measures the CPU share and the peak memory of tolvex-flash
# updates (about half a minute). Numbers depend on the machine being otherwise idle: a busy
# machine wakes the update late and costs the lowered timer most.
#
# Usage: scripts/run-benchmark.sh [--payload N]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

echo "=== Building the release preset ==="
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target update-bench

echo
echo "=== update-bench (load average: $(cut -d' ' -f1-3 /proc/loadavg)) ==="
build/release/bin/update-bench "$@"
