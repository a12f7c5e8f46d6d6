#!/usr/bin/env bash
# The guest's kernel for the VM stage (scripts/run-vm-tests.sh): Debian's kernel package, the
# one linux-image-amd64 depends on, downloaded with 'apt-get download' and unpacked (only the
# parts needed) into build/vm/kernel/<package>_<version>/. It is never installed on this
# machine, and it is kept there between runs: a newer Debian kernel replaces it. Prints the
# folder, which holds
#   vmlinux (or vmlinuz)  the kernel: decompressed, QEMU boots its PVH entry directly, which is
#                         much faster under emulation than letting the guest decompress it
#   modules/*.ko          the USB stack between the program and QEMU's FTDI chip
#   modules/order         their names in load order, each after what it depends on
set -euo pipefail
cd "$(dirname "$0")/../.."

cache=build/vm/kernel
# The host and device side of USB, the serial layer and the FTDI driver. The order follows
# each module's "depends=" (from the module itself: the host needs no depmod or modinfo).
wanted=(xhci-pci ftdi_sio)

say() { echo "vm kernel: $*" >&2; }

# The package linux-image-amd64 depends on and its version ("linux-image-6.1.0-58-amd64
# 6.1.194-1"), from its "Depends: linux-image-6.1.0-58-amd64 (= 6.1.194-1)"; the package lists
# are read again when they do not know it (a fresh machine).
package_and_version() {
    apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
        sed -n 's/^Depends:.*\(linux-image-[0-9][^ ,]*\) (= \([^)]*\)).*/\1 \2/p' | grep .
}

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
if ! found=$(package_and_version); then
    say "reading the package lists"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || true
    found=$(package_and_version) || true
fi
if [ -z "${found:-}" ]; then
    # No package lists to ask: a kernel fetched before will do.
    folder=$(find "$cache" -mindepth 2 -maxdepth 2 -name complete -printf '%h\n' 2>/dev/null | sort | tail -n 1)
    [ -n "$folder" ] || { say "apt knows no linux-image-amd64 and none was fetched before"; exit 1; }
    say "apt knows no linux-image-amd64; using $(basename "$folder")"
    echo "$folder"
    exit 0
fi
read -r package version <<<"$found"
folder="$cache/${package}_${version}"
if [ -f "$folder/complete" ]; then
    echo "$folder"
    exit 0
fi

# download PACKAGE VERSION: the .deb into $folder/download. (As root, apt's download sandbox
# user may not write there; the package is checked against the lists all the same.)
download() {
    rm -rf "$cache"
    mkdir -p "$folder/download" "$folder/unpacked" "$folder/modules"
    (cd "$folder/download" && apt-get -o APT::Sandbox::User="$(id -un)" -qq download "$1=$2")
}
say "fetching $package $version (about 70 MB, once)"
if ! download "$package" "$version"; then
    # Lists older than the archive name a package it no longer has: read them again.
    say "reading the package lists again"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq || true
    found=$(package_and_version) || { say "apt knows no linux-image-amd64"; exit 1; }
    read -r package version <<<"$found"
    folder="$cache/${package}_${version}"
    download "$package" "$version" || { say "could not download $package $version"; exit 1; }
fi
deb=$(ls "$folder"/download/*.deb)
# Only the kernel and the USB modules: the whole package unpacks to some 400 MB.
dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$folder/unpacked" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/usb/*'
vmlinuz=$(ls "$folder"/unpacked/boot/vmlinuz-*)

# The decompressed kernel: the compressed image inside the bzImage, found by its magic (the
# stream's tail is followed by other data, so the decompressor's complaint about it is expected).
decompressed=$folder/vmlinux
for magic in '\xfd\x37\x7a\x58\x5a\x00:xz -dc' '\x28\xb5\x2f\xfd:zstd -dcq' '\x1f\x8b\x08:gzip -dc'; do
    pattern=${magic%%:*} tool=${magic#*:}
    command -v "${tool%% *}" >/dev/null || continue
    offset=$(LC_ALL=C grep -obUaP "$pattern" "$vmlinuz" | head -n 1 | cut -d: -f1 || true)
    [ -n "$offset" ] || continue
    tail -c +"$((offset + 1))" "$vmlinuz" | $tool >"$decompressed" 2>/dev/null || true
    [ "$(head -c 4 "$decompressed" | od -An -c | tr -d ' ')" = '177ELF' ] && break
    rm -f "$decompressed"
done
if [ ! -f "$decompressed" ]; then
    say "could not decompress $(basename "$vmlinuz"): the guest decompresses it (slower)"
    cp "$vmlinuz" "$folder/vmlinuz"
fi

# The modules, each after its dependencies.
declare -A path_of=() placed=()
while IFS= read -r -d '' file; do
    name=$(basename "$file" .ko)
    path_of[${name//-/_}]=$file
done < <(find "$folder/unpacked/lib/modules" -name '*.ko' -print0)
order=()
place() {
    local key=${1//-/_} depends dep
    [ -n "${placed[$key]:-}" ] && return 0
    [ -n "${path_of[$key]:-}" ] || { say "module $1 is not in the package's drivers/usb"; exit 1; }
    depends=$(tr '\0' '\n' <"${path_of[$key]}" | sed -n 's/^depends=//p' | head -n 1)
    for dep in ${depends//,/ }; do
        place "$dep"
    done
    placed[$key]=1
    cp "${path_of[$key]}" "$folder/modules/"
    order+=("$(basename "${path_of[$key]}" .ko)")
}
for module in "${wanted[@]}"; do
    place "$module"
done
printf '%s\n' "${order[@]}" >"$folder/modules/order"
rm -rf "$folder/download" "$folder/unpacked"
touch "$folder/complete"
say "kernel ready: $(basename "$folder") (modules: ${order[*]})"
echo "$folder"
