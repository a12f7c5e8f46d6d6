# Sourced: Wine's settings for running the Windows build here, and a prefix for it.
#   create_wine_prefix DIR    exports WINEPREFIX=DIR and creates it on first use (then kept)
#   prepare_wine_prefix DIR   the same, then starts
#                             its server for the session (end it with "$wineserver" -k) and
#                             pins the prefix's fonts and display settings
# Also exports WINELOADER / WINESERVER and sets $wine64 and $wineserver. Needs the `windows`
# packages of scripts/install-deps.sh.

export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask. No menu builder:
# Start-menu entries and file types that a Windows installer registers must not become desktop
# entries and MIME types of the Linux user who runs the tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINELOADER="$wine64"
export WINESERVER="$wineserver"

create_wine_prefix() {
    export WINEPREFIX=$1
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "=== creating the Wine prefix $WINEPREFIX (first run only) ==="
        "$wine64" wineboot --init >/dev/null 2>&1
        "$wineserver" -w
    fi
}

prepare_wine_prefix() {
    create_wine_prefix "$1"
    # One persistent server for the session; otherwise every Windows process would start and
    # stop its own and pay for it in seconds. (It exits with 2 when one already serves the
    # prefix, e.g. after an interrupted run; that one is used and stopped at the end.)
    "$wineserver" -p || [ $? -eq 2 ]
    # Fonts pinned in the prefix, so that what the window tests measure and the pictures show
    # do not depend on which fonts the machine has: Wine's own (window frames, boxes, dialogs)
    # and DejaVu Sans standing in for Verdana, the form's face, which Debian cannot ship.
    cp -f /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf \
        "$WINEPREFIX/drive_c/windows/Fonts/"
    "$wine64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Verdana /t REG_SZ \
        /d 'DejaVu Sans' /f </dev/null >/dev/null 2>&1
    # Xvfb has no window manager: without this, Wine would wait for one (about a second)
    # whenever a window shows or hides.
    "$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1
}
