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
# Usage: scripts/package.sh [deb] [windows]    (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
((${#targets[@]})) || targets=(deb windows)
out=build/packages
jobs=$(nproc)
mkdir -p "$out"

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
    (cd build/package && cpack -G DEB -B "$PWD/../packages")
}

package_windows() {
    scripts/install-deps.sh windows package-windows
    echo "=== package: Windows installer and zips ==="
    rm -rf build/mingw-package "$out"/*.exe "$out"/*.zip
    cmake --preset mingw -B build/mingw-package -DCMAKE_BUILD_TYPE=Release \
        -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_WERROR=OFF >/dev/null
    cmake --build build/mingw-package -j "$jobs"
    (cd build/mingw-package && cpack -G "NSIS;ZIP" -B "$PWD/../packages" &&
        cpack -G ZIP -D TOLVEX_DEMO=ON -B "$PWD/../packages")
}

for target in "${targets[@]}"; do
    case "$target" in
        deb) package_deb ;;
        windows) package_windows ;;
        *) echo "package: unknown package '$target' (deb, windows)" >&2; exit 2 ;;
    esac
done
rm -rf "$out/_CPack_Packages"
echo "=== packages in $out ==="
ls -l "$out"
