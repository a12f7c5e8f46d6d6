#!/usr/bin/env bash
# Builds the VM stage's guest filesystem, a gzipped cpio archive (made with busybox's cpio: the
# host need not have one):
#   /bin/busybox and its applets, /init (scripts/vm/guest-init.sh)
#   /lib/modules/*.ko and their load order, from scripts/vm/kernel.sh's folder
#   /usr/bin/tolvex-flash with the libraries ldd names; no FTDI library (there is none to have)
#   /samples/*: the files given
#   /etc/passwd and /etc/group with a user "tech" in the group "dialout"
#
#   initramfs.sh OUT.cpio.gz KERNEL_FOLDER TOLVEX_FLASH [SAMPLE...]
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 OUT.cpio.gz KERNEL_FOLDER TOLVEX_FLASH [SAMPLE...]" >&2
    exit 2
fi
out=$1 kernel=$2 flash=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
busybox=$(command -v busybox)

root=$(mktemp -d)
chmod 755 "$root"  # the guest's /, which a user must be able to enter
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,lib/modules,usr/bin,samples}
cp "$busybox" "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"
cp "$kernel"/modules/*.ko "$kernel/modules/order" "$root/lib/modules/"

cp "$flash" "$root/usr/bin/tolvex-flash"
# The libraries at the paths the program's loader looks for them, the loader itself too.
ldd "$flash" | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
for sample in "$@"; do
    cp "$sample" "$root/samples/"
done
cat >"$root/etc/passwd" <<'END'
root:x:0:0:root:/:/bin/sh
tech:x:1000:1000:technician:/tmp:/bin/sh
END
cat >"$root/etc/group" <<'END'
root:x:0:
dialout:x:20:tech
tech:x:1000:
END

mkdir -p "$(dirname "$out")"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
