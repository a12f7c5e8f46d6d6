# shellcheck shell=bash
# Sourced (from the repository's root) by the scripts that run Windows programs under Wine.
# Sets up the project's own 64-bit Wine prefix, build/wineprefix, kept between runs so that
# only the first run pays for creating it; it must match the mingw test preset's WINEPREFIX.
# Exports WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, WINELOADER and WINESERVER, and
# sets wine64 and wineserver to the 64-bit loader and server.
export WINEPREFIX="$PWD/build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: console programs need neither, and their installers would ask. No menu
# builder: Start-menu entries and file types that a Windows installer registers must not become
# desktop entries and MIME types of the Linux user who runs the tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINELOADER="$wine64"
export WINESERVER="$wineserver"

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== Wine: creating the prefix $WINEPREFIX (first run only) ==="
    "$wine64" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
fi
