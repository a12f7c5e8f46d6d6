#!/usr/bin/env bash
# The real tolvex-update read over AT-SPI as a screen reader reads it (accessibility_atspi.py),
# on a virtual X server, with a session bus of its own on which the accessibility bus starts.
# The simulator stands in for the driver.
#
# Usage: accessibility_atspi.sh TOLVEX_UPDATE TVU_SAMPLE DRIVER_DIR
set -euo pipefail
app=$1 sample=$2 driver=$3
# pyatspi is Debian's, for the system's Python (not one that PATH may put first).
python=/usr/bin/python3
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null ||
        { echo "accessibility: $tool is missing (scripts/install-deps.sh test)"; exit 1; }
done
"$python" -c 'import pyatspi' 2>/dev/null ||
    { echo "accessibility: pyatspi is missing (scripts/install-deps.sh test)"; exit 1; }

. "$(dirname "$0")/../../../scripts/virtual-display.sh"
work=$(mktemp -d)
trap 'stop_virtual_display; rm -rf "$work"' EXIT
start_virtual_display
# A transfer long enough for each status to be read back while it shows.
"$sample" --payload 30000 "$work/fw.tvu" >/dev/null
# A session bus of its own: the accessibility bus is started on it when first asked for, and
# both end with it.
dbus-run-session -- "$python" "$(dirname "$0")/accessibility_atspi.py" \
    "$app" "$work/fw.tvu" "$driver"
