# Sourced: private D-Bus buses for tests, and the stand-ins that serve on them
# (dbus_stand_ins.py). Needs dbus-daemon, python3-dbus and python3-gi
# (scripts/install-deps.sh test).
#   start_private_bus system|session DIR   a bus of our own with its socket in DIR; exports
#                                          DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS
#   start_stand_in logind|launcher LOG [ARGS]   the stand-in, once it is ready
#   stop_private_buses                     stops every stand-in and bus started here
_private_bus_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_private_bus_pids=()

# _private_bus_await COMMAND...: true once COMMAND succeeds, tried every 50 ms for 10 s
_private_bus_await() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

start_private_bus() {
    local kind=$1 dir=$2
    local address="unix:path=$dir/$kind-bus"
    local config=(--session)
    [ "$kind" = system ] && config=(--config-file="$_private_bus_support/system-bus.conf")
    dbus-daemon "${config[@]}" --address="$address" --nofork --nopidfile --print-address=3 \
        3>"$dir/$kind-bus.address" 2>"$dir/$kind-bus.log" &
    _private_bus_pids+=($!)
    if ! _private_bus_await test -s "$dir/$kind-bus.address"; then
        echo "private_bus: the $kind bus did not start:" >&2
        cat "$dir/$kind-bus.log" >&2
        return 1
    fi
    if [ "$kind" = system ]; then
        export DBUS_SYSTEM_BUS_ADDRESS=$address
    else
        export DBUS_SESSION_BUS_ADDRESS=$address
    fi
}

start_stand_in() {
    local what=$1 log=$2
    shift 2
    # Debian's own Python, where python3-dbus and python3-gi are installed.
    /usr/bin/python3 "$_private_bus_support/dbus_stand_ins.py" "$what" "$log" "$@" 2>"$log.stderr" &
    _private_bus_pids+=($!)
    _private_bus_await grep -q '^ready$' "$log" 2>/dev/null && return 0
    echo "private_bus: the $what stand-in did not start:" >&2
    cat "$log.stderr" >&2
    return 1
}

stop_private_buses() {
    local pid
    # The stand-ins first (last started), then the buses.
    for ((i = ${#_private_bus_pids[@]} - 1; i >= 0; i--)); do
        pid=${_private_bus_pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    _private_bus_pids=()
}
