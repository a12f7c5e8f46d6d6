# Sourced: a virtual X server (Xvfb) of our own, for programs that need a display.
#   start_virtual_display   starts it and exports DISPLAY (the server picks a free number)
#   stop_virtual_display    stops it and waits until it has gone
# Needs xvfb (scripts/install-deps.sh).

start_virtual_display() {
    _xvfb_dir=$(mktemp -d)
    # -noreset: the server would otherwise reset when its last client leaves, refusing the
    # next one meanwhile.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$_xvfb_dir/display" \
        >"$_xvfb_dir/log" 2>&1 &
    _xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$_xvfb_dir/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$_xvfb_dir/display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$_xvfb_dir/log" >&2
        return 1
    fi
    export DISPLAY=":$(cat "$_xvfb_dir/display")"
}

stop_virtual_display() {
    [ -n "${_xvfb_pid:-}" ] || return 0
    kill "$_xvfb_pid" 2>/dev/null || true
    # Until it has gone: a server still ending removes its socket, which may by then be the
    # next server's.
    wait "$_xvfb_pid" 2>/dev/null || true
    rm -rf "$_xvfb_dir"
    _xvfb_pid=
}
