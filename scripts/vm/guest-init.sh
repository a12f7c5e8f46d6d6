#!/bin/busybox sh
# /init of the VM stage's guest (scripts/run-vm-tests.sh): mounts what a Linux system has,
# loads the USB stack in order (xHCI, usbcore, usbserial, ftdi_sio), and then runs the host's
# commands, one line each, read from its second serial port: each command runs in this shell
# (so a job it starts can be waited for by a later one), then its output goes back, then
# "@@end CODE". The kernel's messages go to the first serial port, the console.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin HOME=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
while read -r module; do
    insmod "/lib/modules/$module.ko" || echo "guest: insmod $module failed"
done </lib/modules/order

# The helpers the host's commands use.
port=/dev/ttyUSB0

# A line wrong in every field the program must set (ftdi_sio sends RTS/CTS to the chip, and
# XON/XOFF once RTS/CTS is off). The driver keeps a port's settings between opens, so the next
# program opens the port on this line.
wrong_line() {
    stty -F "$port" 9600 cs7 parenb cstopb crtscts ixon ixoff
}

# flash [-u USER] ARGS...: tolvex-flash ARGS on a port left on the wrong line, as root or as
# USER; its streams in /tmp/stdout and /tmp/stderr, its exit code the command's.
flash() {
    wrong_line 2>/tmp/stderr || return 99
    if [ "$1" = -u ]; then
        user=$2
        shift 2
        # (busybox's su takes options after the user too: the arguments, which the host's cases
        # keep free of blanks and quotes, go inside the command)
        su -s /bin/sh -c "exec tolvex-flash $*" "$user" >/tmp/stdout 2>/tmp/stderr
    else
        tolvex-flash "$@" >/tmp/stdout 2>/tmp/stderr
    fi
}

# await_port present|gone: waits, at most 20 s, until the port is there, or gone.
await_port() {
    for _ in $(seq 200); do
        if [ -e "$port" ]; then [ "$1" = present ] && return 0; else [ "$1" = gone ] && return 0; fi
        sleep 0.1
    done
    echo "$port is not $1 after 20 s"
    return 1
}

# Opened once: a terminal closed by its last user drops what arrives meanwhile.
exec 3<>/dev/ttyS1
stty raw -echo <&3
echo "@@ready" >&3
while IFS= read -r line <&3; do
    eval "$line" >/tmp/agent.out 2>&1 </dev/null
    code=$?
    cat /tmp/agent.out >&3
    echo "@@end $code" >&3
done
poweroff -f
