#!/usr/bin/env python3
"""Reads a log of unit records (tolvex-flash --log) back with Python's own JSON parser and checks
every record against what the test knows independently of the program.

    check_unit_log.py LOG UPDATE_FILE VERSION SINCE EXPECT...

LOG          the log
UPDATE_FILE  the update file every record names (its SHA-256 is sha256sum's)
VERSION      the program's version
SINCE        seconds since the epoch (UTC) before the first run: no record may be older
EXPECT       what the log must hold:
  LOC:RESULT[:N]  N records (default 1) of the device at location LOC ending with RESULT;
                  together they must be every record of the log
  torn=N          N lines that do not parse (a torn record), none of them the last line
Exits 0 when everything holds; else says what does not and exits 1.
"""
import datetime
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
from collections import Counter

STAGES = ["driver", "file", "connect", "identify", "erase", "transmit", "verify", "close"]
# The message and exit code of each result the cases end with.
RESULTS = {
    "ok": ("Hardware updated correctly!", 0),
    "erase_failed": ("Error on erasing the hardware!", 15),
    "verify_failed": ("Error on verifying the hardware!", 17),
    "transmit_failed": ("Error on transmitting data to hardware!", 16),
}
# The last stage each result reaches.
LAST_STAGE = {"ok": "close", "erase_failed": "erase", "verify_failed": "verify",
              "transmit_failed": "transmit"}
TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
FIELDS = ["schema", "time", "host", "version", "device", "hardware_id", "file", "result", "code",
          "message", "seconds", "stages", "blocks", "total_blocks", "bytes", "attempts",
          "retries", "late_replies", "latency_timer"]


def sha256sum(path):
    out = subprocess.run(["sha256sum", path], check=True, capture_output=True, text=True).stdout
    return out.split()[0]


def check_record(number, record, update_file, version, since, now):
    where = f"record on line {number}"
    assert list(record) == FIELDS, f"{where}: fields {list(record)}"
    assert record["schema"] == 1, f"{where}: schema {record['schema']}"
    assert TIME.match(record["time"]), f"{where}: time {record['time']!r}"
    written = datetime.datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    assert since - 1 <= written <= now + 1, f"{where}: time {record['time']} is not of this run"
    # Under Wine the computer's name is the host's, perhaps in capitals.
    assert record["host"].lower() == socket.gethostname().lower(), f"{where}: host {record['host']}"
    assert record["version"] == version, f"{where}: version {record['version']}"

    device = record["device"]
    assert list(device) == ["location", "serial", "description", "port", "usb_path"], \
        f"{where}: {device}"
    location = device["location"]
    assert re.match(r"^0x2[0-9A-F]11$", location), f"{where}: location {location}"
    # A device the update listed has the simulator's serial number and description; the first
    # device taken without a list has neither.
    if device["serial"] is not None or device["description"] is not None:
        assert device["serial"] == "TVX0" + location[2:], f"{where}: serial {device['serial']}"
        assert device["description"] == "Tolvex USB", f"{where}: {device['description']}"
    assert device["port"] is None and device["usb_path"] is None, f"{where}: port {device}"
    assert record["hardware_id"].startswith("m:9."), f"{where}: {record['hardware_id']!r}"

    file = record["file"]
    assert os.path.abspath(file["path"]) == os.path.abspath(update_file) or \
        os.path.basename(file["path"].replace("\\", "/")) == os.path.basename(update_file), \
        f"{where}: path {file['path']}"
    assert file["size"] == os.path.getsize(update_file), f"{where}: size {file['size']}"
    assert file["sha256"] == sha256sum(update_file), f"{where}: sha256 {file['sha256']}"

    result = record["result"]
    assert result in RESULTS, f"{where}: result {result}"
    assert (record["message"], record["code"]) == RESULTS[result], f"{where}: {record}"

    stages = record["stages"]
    reached = STAGES[:STAGES.index(LAST_STAGE[result]) + 1]
    assert list(stages) == reached, f"{where}: stages {list(stages)}"
    assert all(isinstance(s, (int, float)) and s >= 0 for s in stages.values()), where
    # The stages are parts of the whole update, timed by the same clock.
    assert record["seconds"] + 1e-9 >= sum(stages.values()), f"{where}: seconds"

    # The payload is everything after the 16-byte header, as the device stores it.
    payload = file["size"] - 16
    blocks = (payload + 249) // 250
    if result == "ok":
        assert record["bytes"] == payload, f"{where}: bytes {record['bytes']}"
        assert record["total_blocks"] == blocks, f"{where}: total_blocks"
        # One more transmit call than blocks when the payload is whole blocks.
        assert record["blocks"] in (blocks, blocks + 1), f"{where}: blocks {record['blocks']}"
        assert record["attempts"] == blocks + record["retries"], f"{where}: attempts"
    if LAST_STAGE[result] in ("erase",):
        for key in ("blocks", "total_blocks", "bytes", "attempts", "retries"):
            assert record[key] == 0, f"{where}: {key} {record[key]}"
    assert record["late_replies"] == 0, f"{where}: late_replies"
    assert record["latency_timer"] == {"outcome": "lowered", "stock_ms": 16, "used_ms": 1}, \
        f"{where}: latency_timer {record['latency_timer']}"
    return location, result


def main():
    log, update_file, version, since = sys.argv[1:5]
    since = float(since)
    now = datetime.datetime.now(datetime.timezone.utc).timestamp()
    expected = Counter()
    torn_expected = 0
    for item in sys.argv[5:]:
        if item.startswith("torn="):
            torn_expected = int(item[5:])
            continue
        parts = item.split(":")
        expected[(parts[0], parts[1])] += int(parts[2]) if len(parts) > 2 else 1

    with open(log, "rb") as f:
        data = f.read()
    assert data.endswith(b"\n"), "the log does not end with a line end"
    # One line end on every system, so that logs of Linux and Windows stations read alike.
    assert b"\r" not in data, "the log holds a carriage return"
    lines = data.split(b"\n")[:-1]
    found = Counter()
    torn = []
    for number, line in enumerate(lines, 1):
        try:
            record = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            torn.append(number)
            continue
        assert isinstance(record, dict), f"line {number} is not an object"
        found[check_record(number, record, update_file, version, since, now)] += 1
    assert len(torn) == torn_expected, f"lines that do not parse: {torn}"
    assert not torn or torn[-1] < len(lines), "the last line does not parse"
    assert found == expected, f"records {dict(found)}, expected {dict(expected)}"
    print(f"ok: {sum(found.values())} records, {len(torn)} torn")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as error:
        print(f"FAIL: {error}")
        sys.exit(1)
