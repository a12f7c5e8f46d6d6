#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   tolvex-update_<version>_<arch>.deb      Debian package, built with the distribution's
#                                           hardening flags (dpkg-buildflags)
#   tolvex-update-<version>-win64.exe       Windows installer (64-bit NSIS)
#   tolvex-update-<version>-win64.zip       the same programs, to unpack and run
#   tolvex-update-<version>-win64-demo.zip  the programs with the device simulator as
#                                           FTD2XX.DLL beside them, for trying without hardware
# The builds are the release and mingw presets, optimised and without tests, each in a folder
# of its own (build/package, build/mingw-package). Installs what is missing first.
#
# Signing: given a code-signing certificate, tolvex-update.exe and tolvex-flash.exe are signed
# with Authenticode before the installer and the zips take them, and the installer (and the
# uninstaller it carries) once it is built; without one they stay unsigned, with a notice.
#   TOLVEX_SIGN_CERT           the certificate, PEM (the chain may follow it in the file)
#   TOLVEX_SIGN_KEY            its private key, PEM, unencrypted
#   TOLVEX_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server (needs the network)
#
# Usage: scripts/package.sh [deb] [windows] [windows-repack]    (default: deb windows)
#   windows-repack  the Windows packages again from the last windows build, e.g. to sign them
# TOLVEX_PACKAGE_DIR names another folder for the packages than build/packages.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
((${#targets[@]})) || targets=(deb windows)
out=${TOLVEX_PACKAGE_DIR:-build/packages}
jobs=$(nproc)
mkdir -p "$out"
out=$(realpath "$out")

package_deb() {
    scripts/install-deps.sh build package
    echo "=== package: Debian package ==="
    # The distribution's flags with every hardening feature (bindnow included). CMake has no
    # CPPFLAGS, so the preprocessor's (_FORTIFY_SOURCE) go with the compiler's.
    local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    rm -rf build/package "$out"/*.deb
    CXXFLAGS="$("${flags[@]}" CPPFLAGS) $("${flags[@]}" CXXFLAGS)" \
        LDFLAGS="$("${flags[@]}" LDFLAGS)" \
        cmake --preset release -B build/package >/dev/null
    cmake --build build/package -j "$jobs"
    (cd build/package && cpack -G DEB -B "$out")
}

# Checks the signing settings and says whether the Windows packages will be signed. CPack and
# makensis run elsewhere, so the files are passed on as absolute paths.
signing_settings() {
    if [ -z "${TOLVEX_SIGN_CERT:-}${TOLVEX_SIGN_KEY:-}${TOLVEX_SIGN_TIMESTAMP_URL:-}" ]; then
        unset TOLVEX_SIGN_CERT TOLVEX_SIGN_KEY TOLVEX_SIGN_TIMESTAMP_URL
        echo "package: NOTICE: the Windows programs and installer are not signed (Windows warns" \
            "before it runs them); set TOLVEX_SIGN_CERT and TOLVEX_SIGN_KEY to sign them"
        return
    fi
    local name
    for name in TOLVEX_SIGN_CERT TOLVEX_SIGN_KEY; do
        if [ ! -r "${!name:-}" ]; then
            echo "package: $name must name a readable PEM file to sign with (is '${!name:-}')" >&2
            exit 2
        fi
        export "$name=$(realpath "${!name}")"
    done
    echo "package: signing the Windows programs and installer with $TOLVEX_SIGN_CERT" \
        "${TOLVEX_SIGN_TIMESTAMP_URL:+(time stamp from $TOLVEX_SIGN_TIMESTAMP_URL)}"
}

# The installer and the zips from the build in build/mingw-package.
pack_windows() {
    if [ ! -f build/mingw-package/CPackConfig.cmake ]; then
        echo "package: no Windows build to pack; run scripts/package.sh windows" >&2
        exit 2
    fi
    signing_settings
    rm -f "$out"/*.exe "$out"/*.zip
    (cd build/mingw-package && cpack -G "NSIS;ZIP" -B "$out" &&
        cpack -G ZIP -D TOLVEX_DEMO=ON -B "$out")
}

package_windows() {
    scripts/install-deps.sh windows package-windows
    echo "=== package: Windows installer and zips ==="
    rm -rf build/mingw-package
    cmake --preset mingw -B build/mingw-package -DCMAKE_BUILD_TYPE=Release \
        -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_WERROR=OFF >/dev/null
    cmake --build build/mingw-package -j "$jobs"
    pack_windows
}

repack_windows() {
    scripts/install-deps.sh package-windows
    echo "=== package: Windows installer and zips again, from build/mingw-package ==="
    pack_windows
}

for target in "${targets[@]}"; do
    case "$target" in
        deb) package_deb ;;
        windows) package_windows ;;
        windows-repack) repack_windows ;;
        *) echo "package: unknown package '$target' (deb, windows, windows-repack)" >&2; exit 2 ;;
    esac
done
rm -rf "$out/_CPack_Packages"
echo "=== packages in $out ==="
ls -l "$out"
