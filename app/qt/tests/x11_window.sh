# Sourced by the tests that drive the real tolvex-update on a virtual X server
# (scripts/virtual-display.sh): finding its windows by their exact titles, clicking the
# button, closing a window as a window manager does. The caller defines fail MESSAGE.
#   window_titled PID TITLE   waits for a window of PID titled exactly TITLE; prints its id
#   titles_of PID             every title PID shows, one a line
#   shows_window PID WINDOW   true while PID shows the window WINDOW
#   click_button FORM         clicks SpeedButton1 of the form FORM
#   close_window WINDOW       asks WINDOW to close (WM_DELETE_WINDOW), as the title bar's
#                             close button does
_x11_window_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The title is the one a window manager shows (_NET_WM_NAME, which getwindowname reads;
# searching by name would also match the Latin-1 WM_NAME, where Qt leaves out what Latin-1
# cannot spell).
window_titled() {
    for _ in $(seq 300); do
        for w in $(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null); do
            if [ "$(xdotool getwindowname "$w")" = "$2" ]; then
                echo "$w"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

titles_of() {
    for w in $(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null); do
        xdotool getwindowname "$w"
    done
}

shows_window() {
    xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null | grep -qx -- "$2"
}

click_button() {  # SpeedButton1 lies at 134,88 (232 x 65)
    xdotool mousemove --window "$1" 250 120 click 1 || fail "could not click window $1"
}

close_window() {
    /usr/bin/python3 "$_x11_window_dir/close_window.py" "$1" || fail "could not close window $1"
}
