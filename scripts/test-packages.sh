#!/usr/bin/env bash
# Tests the packages that scripts/package.sh built into build/packages/.
#
# deb:      lintian (nothing worse than info); dependencies computed, no simulator inside;
#           installed on this machine (apt-get, as root or through sudo): the installed
#           tolvex-flash runs, the desktop entry and the AppStream data validate, the MIME
#           database maps .tvu files to the new type by name and by magic, the desktop entry
#           opens that type; after purging nothing of it is left. A package that was installed
#           before the test is left installed (in the tested version).
# windows:  a 64-bit installer; installed silently under Wine: the files (no driver DLL), the
#           Start-menu entries, the uninstaller's and the file type's registry keys, the
#           installed tolvex-flash.exe runs; uninstalled silently: no file and no key left.
#           The zip holds no DLL; the demo zip updates the simulated hardware.
#           Signing: the same build packed again by scripts/package.sh with a throwaway
#           self-signed code-signing certificate (openssl): osslsigncode verifies the installer,
#           the programs in both zips, and the programs and the uninstaller as the signed
#           installer installs them under Wine; the installed tolvex-flash.exe still runs.
#
# Usage: scripts/test-packages.sh [deb] [windows]    (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD
packages=build/packages
failures=0
checks=0
pass() {
    checks=$((checks + 1))
    echo "  ok    $*"
}
fail() {
    checks=$((checks + 1)) failures=$((failures + 1))
    echo "  FAIL  $*" >&2
}
# check DESCRIPTION COMMAND...: passes when the command succeeds; its output shows on failure.
check() {
    local what=$1
    shift
    if "$@" >"$work/check" 2>&1; then
        pass "$what"
    else
        fail "$what"
        sed 's/^/        /' "$work/check" >&2
    fi
}
# check_eq DESCRIPTION ACTUAL EXPECTED
check_eq() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
# Predicates for check.
contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qiF -- "$2" <<<"$1"; }
silent() { [ -z "$("$@" 2>&1)" ]; }
absent() { [ ! -e "$1" ]; }
# The hardening of Debian's build flags (hardening=+all) shows in the binary.
hardened() {
    local dynamic symbols
    dynamic=$(readelf -dW "$1") symbols=$(readelf --dyn-syms -W "$1")
    grep -q 'FLAGS_1.* NOW .*PIE' <<<"$dynamic" && readelf -lW "$1" | grep -q GNU_RELRO &&
        grep -q __stack_chk_fail <<<"$symbols" && grep -q '__[a-z]*_chk@' <<<"$symbols"
}
# The one package file matching a pattern in build/packages.
package_file() {
    local found
    # shellcheck disable=SC2206 # the pattern is meant to expand
    found=("$packages"/$1)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "test-packages: expected one $packages/$1; run scripts/package.sh" >&2
        exit 2
    fi
    echo "${found[0]}"
}

work=$(mktemp -d)
cleanup=()
on_exit() {
    local step
    for step in "${cleanup[@]}"; do eval "$step" || true; done
    rm -rf "$work"
}
trap on_exit EXIT

test_deb() {
    scripts/install-deps.sh package
    local deb
    deb=$(package_file 'tolvex-update_*.deb')
    local version
    version=$(dpkg-deb -f "$deb" Version)
    echo "=== test-packages: $deb ==="

    lintian --pedantic -I "$deb" >"$work/lintian" 2>&1 || true
    sed 's/^/        lintian: /' "$work/lintian"
    check "lintian --pedantic finds nothing worse than info" \
        silent grep -E '^[EWX]: ' "$work/lintian"

    local depends contents
    depends=$(dpkg-deb -f "$deb" Depends)
    contents=$(dpkg-deb -c "$deb")
    check "dependencies computed from the linked libraries ($depends)" \
        contains "$depends" "libstdc++6 (>="
    if contains "$contents" ./usr/bin/tolvex-update; then
        check "the window's Qt libraries among the dependencies" contains "$depends" libqt6widgets6
    fi
    check "no simulator in the package" lacks "$contents" ftd2xx

    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq)
    [ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
    if dpkg-query -W -f='${Status}' tolvex-update 2>/dev/null | grep -q 'install ok installed'; then
        echo "  note  tolvex-update was installed before the test: it stays, in version $version"
    else
        cleanup+=("${apt[*]} purge tolvex-update >/dev/null 2>&1")
    fi
    "${apt[@]}" install --reinstall "$PWD/$deb" >"$work/apt" 2>&1 ||
        { cat "$work/apt" >&2; fail "apt-get installs $deb"; return; }
    pass "apt-get installs $deb"

    check "the installed tolvex-flash is hardened: PIE, bind now, RELRO, stack protector, fortify" \
        hardened /usr/bin/tolvex-flash
    check_eq "installed tolvex-flash --version" "$(/usr/bin/tolvex-flash --version)" \
        "tolvex-flash $version"
    build/package/bin/tvu-sample "$work/sample.tvu" >/dev/null
    local info code=0
    info=$(/usr/bin/tolvex-flash --info "$work/sample.tvu") || code=$?
    check "installed tolvex-flash --info accepts the sample" \
        contains "$code $info" "0 File: $work/sample.tvu"

    local mime=application/x-tolvex-update
    # gio asks the MIME database that shared-mime-info built from the installed definition.
    content_type() { GIO_USE_VFS=local gio info -a standard::content-type "$1" |
        sed -n 's/^ *standard::content-type: //p'; }
    printf 'no magic here\n' >"$work/named.tvu"
    cp "$work/sample.tvu" "$work/no-extension"
    printf 'TolvexFilm is not the magic\n' >"$work/near-miss"
    check_eq "a .tvu name is the new type" "$(content_type "$work/named.tvu")" $mime
    check_eq "the magic TolvexFile is the new type" "$(content_type "$work/no-extension")" $mime
    check "a near miss of the magic is not" test "$(content_type "$work/near-miss")" != $mime

    if contains "$contents" ./usr/bin/tolvex-update; then
        local desktop=/usr/share/applications/tolvex-update.desktop
        check "desktop-file-validate finds nothing in $desktop" silent desktop-file-validate $desktop
        check "the AppStream data validates" \
            appstreamcli validate --no-net /usr/share/metainfo/com.tolvex.update.metainfo.xml
        check "the window opens $mime files" \
            contains "$(gio mime $mime | head -n 1)" ": tolvex-update.desktop"
        check "the window finds all its libraries" lacks "$(ldd /usr/bin/tolvex-update)" "not found"
    fi

    if [ ${#cleanup[@]} -gt 0 ]; then
        "${apt[@]}" purge tolvex-update >/dev/null 2>&1 || fail "apt-get purges tolvex-update"
        cleanup=()
        check "purged: tolvex-flash is gone" absent /usr/bin/tolvex-flash
        check "purged: the MIME database no longer knows the type" \
            test "$(content_type "$work/named.tvu")" != $mime
    fi
}

test_windows() {
    scripts/install-deps.sh windows package-windows
    local installer zip demo version
    installer=$(package_file 'tolvex-update-*-win64.exe')
    zip=$(package_file 'tolvex-update-*-win64.zip')
    demo=$(package_file 'tolvex-update-*-win64-demo.zip')
    version=${installer##*/tolvex-update-}
    version=${version%-win64.exe}
    echo "=== test-packages: $installer under Wine ==="
    # shellcheck source=scripts/wine-prefix.sh
    . scripts/wine-prefix.sh
    create_wine_prefix "$PWD/build/wineprefix"
    # Every Wine call below starts its own short-lived server, so that after the uninstaller,
    # which finishes in a copy of itself, "wineserver -w" waits for everything to end. Output
    # goes to files: Wine's background services inherit it and would hold a pipe open.
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w
    cleanup+=("'$wineserver' -k >/dev/null 2>&1")
    run_wine() { # run_wine OUT COMMAND...: stdout and stderr into OUT, the program's exit code
        local out=$1
        shift
        local code=0
        "$wine64" "$@" </dev/null >"$out" 2>&1 || code=$?
        tr -d '\r' <"$out" >"$out.txt"
        return $code
    }

    # A 32-bit stub would not even start under a 64-bit Wine, and Wine would still exit 0.
    check "the installer is a 64-bit program" contains "$(file -b "$installer")" "PE32+ executable"

    local drive_c=$WINEPREFIX/drive_c
    local dir="$drive_c/Program Files/Tolvex Update"
    local menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvex USB Update"
    local window=
    [ -e build/mingw-package/bin/tolvex-update.exe ] && window=yes
    # What of ours the prefix holds before: exactly that must be left after the uninstall.
    leftovers() {
        (cd "$drive_c" && find . -iname '*tolvex*' | sort)
        { grep -ih tolvex "$WINEPREFIX"/*.reg || true; } | sed 's/\] [0-9]*$/]/' | sort
    }
    leftovers >"$work/before"

    local code=0
    run_wine "$work/install" "$installer" /S || code=$?
    "$wineserver" -w
    check_eq "silent install exits 0" $code 0
    check "tolvex-flash.exe installed" test -f "$dir/tolvex-flash.exe"
    if [ -n "$window" ]; then
        check "tolvex-update.exe installed" test -f "$dir/tolvex-update.exe"
        check "Start-menu entry for the window" test -f "$menu/Tolvex USB Update.lnk"
    else
        echo "  note  this build has no window (tolvex-update.exe): not in the installer"
    fi
    check "Start-menu entry for the uninstaller" test -f "$menu/Uninstall.lnk"
    check "no DLL installed (FTD2XX.DLL comes with FTDI's driver)" \
        silent find "$dir" -iname "*.dll"

    # reg_value KEY [VALUE]: the value's data (the default value without VALUE), from the
    # 64-bit registry view that a 64-bit installer writes to.
    reg_value() {
        local query=(reg query "$1" /ve)
        [ $# -lt 2 ] || query=(reg query "$1" /v "$2")
        run_wine "$work/reg" "${query[@]}" || return 1
        sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' "$work/reg.txt" | head -n 1
    }
    local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvex Update'
    local program_files='C:\Program Files\Tolvex Update'
    check_eq "uninstaller registered" "$(reg_value "$uninstall_key" UninstallString)" \
        "\"$program_files\\Uninstall.exe\""
    check_eq "registered version" "$(reg_value "$uninstall_key" DisplayVersion)" "$version"
    check_eq ".tvu is a Tolvex update file" "$(reg_value 'HKLM\Software\Classes\.tvu')" \
        Tolvex.UpdateFile
    check_eq ".tvu files open with the window" \
        "$(reg_value 'HKLM\Software\Classes\Tolvex.UpdateFile\shell\open\command')" \
        "\"$program_files\\tolvex-update.exe\" \"%1\""

    run_wine "$work/version" "$program_files\\tolvex-flash.exe" --version || true
    check_eq "installed tolvex-flash.exe --version" "$(cat "$work/version.txt")" \
        "tolvex-flash $version"
    (cd "$work" && run_wine "$work/sample" "$root/build/mingw-package/bin/tvu-sample.exe" \
        win-sample.tvu) || true
    code=0
    (cd "$work" && run_wine "$work/flash" "$program_files\\tolvex-flash.exe" win-sample.tvu) ||
        code=$?
    check_eq "installed tolvex-flash.exe finds no driver of its own (exit 10)" $code 10

    code=0
    run_wine "$work/uninstall" "$program_files\\Uninstall.exe" /S || code=$?
    "$wineserver" -w
    check_eq "silent uninstall exits 0" $code 0
    check "uninstalled: the installation folder is gone" absent "$dir"
    check "uninstalled: the Start-menu folder is gone" absent "$menu"
    leftovers >"$work/after"
    check "uninstalled: no file and no registry key of ours left" \
        diff -u "$work/before" "$work/after"

    echo "=== test-packages: $zip, $demo ==="
    check "the zip holds no DLL" lacks "$(cmake -E tar tf "$zip")" .dll
    mkdir "$work/demo"
    (cd "$work/demo" && cmake -E tar xf "$root/$demo")
    local demo_dir=("$work"/demo/*)
    (cd "$work" && run_wine "$work/demo-sample" "${demo_dir[0]}/tvu-sample.exe" demo.tvu) || true
    code=0
    (cd "$work" && TOLVEX_SIM=timescale=0 run_wine "$work/demo-flash" \
        "${demo_dir[0]}/tolvex-flash.exe" demo.tvu) || code=$?
    check_eq "the demo zip's tolvex-flash.exe updates the simulated hardware" \
        "$code $(tail -n 1 "$work/demo-flash.txt")" "0 Hardware updated correctly!"
    "$wineserver" -w

    test_windows_signing "$dir" "$program_files" "$window"
}

# test_windows_signing INSTALL_DIR INSTALL_DIR_IN_WINE WINDOW: the packages signed (see above).
test_windows_signing() {
    local dir=$1 program_files=$2 window=$3
    echo "=== test-packages: the Windows packages signed with a throwaway certificate ==="
    local sign=$work/sign
    mkdir -p "$sign"
    openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=tolvex-update test signing" \
        -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$sign/key.pem" -out "$sign/cert.pem" \
        >"$sign/openssl.log" 2>&1 || { cat "$sign/openssl.log" >&2; fail "openssl makes a certificate"; return; }
    local code=0
    TOLVEX_SIGN_CERT=$sign/cert.pem TOLVEX_SIGN_KEY=$sign/key.pem TOLVEX_PACKAGE_DIR=$sign/packages \
        scripts/package.sh windows-repack >"$sign/package.log" 2>&1 || code=$?
    check_eq "scripts/package.sh windows-repack signs with TOLVEX_SIGN_CERT and TOLVEX_SIGN_KEY" \
        "$code" 0
    [ "$code" -eq 0 ] || { sed 's/^/        /' "$sign/package.log" >&2; return; }
    # signed FILE: an Authenticode signature of the throwaway certificate that matches the file.
    signed() { osslsigncode verify -in "$1" -CAfile "$sign/cert.pem"; }
    local programs=(tolvex-flash.exe)
    [ -z "$window" ] || programs+=(tolvex-update.exe)

    local installer
    installer=$(echo "$sign"/packages/tolvex-update-*-win64.exe)
    check "the installer is signed" signed "$installer"
    local zip unpacked program
    for zip in "$sign"/packages/tolvex-update-*-win64.zip "$sign"/packages/tolvex-update-*-win64-demo.zip; do
        unpacked=$sign/unpacked/${zip##*/}
        mkdir -p "$unpacked"
        (cd "$unpacked" && cmake -E tar xf "$zip")
        for program in "${programs[@]}"; do
            check "${zip##*/}: $program is signed" signed "$(echo "$unpacked"/*/"$program")"
        done
    done

    code=0
    run_wine "$sign/install" "$installer" /S || code=$?
    "$wineserver" -w
    check_eq "the signed installer installs silently" $code 0
    for program in "${programs[@]}" Uninstall.exe; do
        check "installed $program is signed" signed "$dir/$program"
    done
    run_wine "$sign/version" "$program_files\\tolvex-flash.exe" --version || true
    check "the signed tolvex-flash.exe runs" contains "$(cat "$sign/version.txt")" "tolvex-flash "
    code=0
    run_wine "$sign/uninstall" "$program_files\\Uninstall.exe" /S || code=$?
    "$wineserver" -w
    check "the signed installation uninstalls" absent "$dir"
}

targets=("$@")
((${#targets[@]})) || targets=(deb windows)
for target in "${targets[@]}"; do
    case "$target" in
        deb) test_deb ;;
        windows) test_windows ;;
        *) echo "test-packages: unknown package '$target' (deb, windows)" >&2; exit 2 ;;
    esac
done
echo "=== test-packages: $checks checks, $((checks - failures)) passed, $failures failed ==="
[ "$failures" -eq 0 ]
