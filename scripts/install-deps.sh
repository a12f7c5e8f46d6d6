#!/usr/bin/env bash
# Installs the Debian 12 packages a build needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|test|windows|fuzz|screenshots|package|package-windows|vm]...
set -euo pipefail

# nlohmann-json3-dev: tolvex-flash writes and reads JSON lines (header-only, so the Windows
# cross build takes the same package). nettle-dev: the core takes the update file's SHA-256
# from Nettle on Linux (every build of the core, the fuzz preset's too; Windows builds use
# the system's CNG instead).
want=(cmake ninja-build g++ make pkg-config nlohmann-json3-dev nettle-dev)
for group in "$@"; do
    case "$group" in
        # libsystemd-dev: tolvex-flash takes logind's inhibitor locks through sd-bus (Linux
        # only; the window uses Qt's own D-Bus module).
        build) want+=(qt6-base-dev libgl-dev libsystemd-dev) ;;
        # The window's accessibility is read over AT-SPI as a screen reader would (a session
        # bus of its own, the accessibility bus, pyatspi). The keep-awake and taskbar tests run
        # a private D-Bus (dbus-daemon) with stand-ins for logind and a dock in Debian's Python
        # (python3-dbus, python3-gi); window tests close the window as a window manager would
        # (python3-xlib). The log of unit records is checked to be on the disk before its unit
        # is reported by tracing the calls (strace), and its cases find a run's workers with
        # pgrep (procps).
        test) want+=(qt6-base-dev libgl-dev libsystemd-dev libgtest-dev libgmock-dev googletest
                     fonts-dejavu-core xvfb xauth xdotool dbus-daemon at-spi2-core python3-pyatspi
                     python3-dbus python3-gi python3-xlib strace procps) ;;
        # The window's tests run it under Wine in a virtual X server; Wine's own fonts draw
        # its frames and boxes, DejaVu Sans stands in for Verdana (see run-windows-tests.sh).
        windows) want+=(g++-mingw-w64-x86-64-posix googletest wine64 wine fonts-wine
                        fonts-dejavu-core xvfb xauth) ;;
        # clang 14 with libFuzzer and the sanitizer runtimes (not pulled in without recommends).
        fuzz) want+=(clang libclang-rt-14-dev) ;;
        screenshots) want+=(qt6-base-dev libgl-dev xvfb xauth xdotool imagemagick fonts-dejavu-core) ;;
        # The Debian package: building it (dpkg-shlibdeps, and file, which CPack uses to find
        # the binaries) and checking it (lintian, the desktop entry, the MIME database, gio to
        # query it, the AppStream data).
        package) want+=(dpkg-dev file lintian desktop-file-utils shared-mime-info libglib2.0-bin appstream) ;;
        # The installer, and Authenticode signatures for the programs and the installer.
        package-windows) want+=(nsis osslsigncode openssl) ;;
        # The real Linux USB stack under test: a Linux guest under QEMU with an emulated FTDI
        # chip, its initramfs built with busybox (scripts/run-vm-tests.sh). The guest's kernel
        # is downloaded into build/ by that script, never installed.
        vm) want+=(qemu-system-x86 busybox-static xz-utils) ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}" >&2
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
