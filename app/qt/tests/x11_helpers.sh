# Sourced by the window's X11 test scripts (titles_x11.sh, stop_x11.sh): finding the program's
# windows on the virtual X server and clicking its button. Needs xdotool.

# window_titled PID TITLE: waits up to 30 s for a visible window of process PID titled exactly
# TITLE; prints its id. The title is the one a window manager shows (_NET_WM_NAME, which
# getwindowname reads; searching by name would also match the Latin-1 WM_NAME, where Qt leaves
# out what Latin-1 cannot spell).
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

# titles_of PID: every title process PID shows, one a line
titles_of() {
    for w in $(xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null); do
        xdotool getwindowname "$w"
    done
}

# shows_window PID WINDOW: true while process PID shows the window WINDOW
shows_window() {
    xdotool search --onlyvisible --pid "$1" --name '.' 2>/dev/null | grep -qx -- "$2"
}

# click_button FORM: a click on SpeedButton1, which lies at 134,88 (232 x 65) in the form
click_button() {
    xdotool mousemove --window "$1" 250 120 click 1
}
