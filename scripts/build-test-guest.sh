#!/bin/sh
# Builds the test guest's disk OUTDIR/vm_image.vdi from Debian packages: the
# generic kernel, an initramfs of busybox, a few modules and the guest's
# scripts (tools/qemu/guest/), on a FAT partition booted by SYSLINUX.
# Nothing is mounted. Steps whose outputs are newer than their inputs are
# skipped; the kernel package is downloaded once into OUTDIR/downloads.
#
#   scripts/build-test-guest.sh OUTDIR
set -e

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
GUEST_SOURCE="$SOURCE/tools/qemu/guest"
SCRIPT="$SOURCE/scripts/build-test-guest.sh"
mkdir -p "$1"
OUT=$(cd "$1" && pwd)
DOWNLOADS="$OUT/downloads"
WORK="$OUT/work"
mkdir -p "$DOWNLOADS" "$WORK"

# Modules the guest loads (their dependencies are added): the shared folder,
# the floppy, the network card and the panic notifier that lets the host see
# a guest crash.
WANTED_MODULES="9p 9pnet_virtio virtio_pci floppy e1000 pvpanic-mmio pvpanic-pci"
DISK_MB=32
PARTITION_START=2048 # sectors of 512 bytes

say() { echo "build-test-guest: $*"; }

# True when $1 exists and is newer than every other argument.
is_current() {
    target=$1
    shift
    [ -e "$target" ] || return 1
    for input in "$@"; do
        [ "$input" -nt "$target" ] && return 1
    done
    return 0
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
    need=$("$SOURCE/scripts/test-guest-packages.sh")
    command -v cc >/dev/null 2>&1 || need="$need gcc"
    [ -f /usr/lib/x86_64-linux-gnu/libc.a ] || need="$need libc6-dev"
    [ -n "$need" ] || return 0
    say "installing:$need"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $need
}

newest_kernel_package() {
    apt-cache pkgnames linux-image-6.1.0- 2>/dev/null | grep -E '^linux-image-6\.1\.0-[0-9]+-amd64$' | sort -V | tail -n 1
}

# The cached kernel package, or the newest one the package lists offer.
kernel_deb() {
    cached=$(ls "$DOWNLOADS"/linux-image-6.1.0-*-amd64_*.deb 2>/dev/null | sort -V | tail -n 1)
    if [ -n "$cached" ]; then
        echo "$cached"
        return
    fi
    package=$(newest_kernel_package)
    if [ -z "$package" ]; then
        as_root apt-get update -q >&2
        package=$(newest_kernel_package)
    fi
    if [ -z "$package" ]; then
        say "no linux-image-6.1.0-*-amd64 package is known to apt" >&2
        exit 1
    fi
    say "downloading $package" >&2
    # apt's download sandbox user may not write here; a root download warns only.
    (cd "$DOWNLOADS" && apt-get download "$package" >&2)
    ls "$DOWNLOADS"/"$package"_*.deb | sort -V | tail -n 1
}

# The names a module depends on, from its .modinfo section.
module_depends() {
    tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '
}

# Appends $1 and, first, what it depends on to the load order (once each).
add_module() {
    local name line file dependency
    name=$(echo "$1" | tr '-' '_')
    grep -qx "$name" "$WORK/seen" && return 0
    echo "$name" >>"$WORK/seen"
    line=$(tr '-' '_' <"$MODULE_ROOT/modules.order" | grep -n "/$name\.ko$" | head -n 1 | cut -d: -f1)
    if [ -z "$line" ]; then
        tr '-' '_' <"$MODULE_ROOT/modules.builtin" | grep -q "/$name\.ko$" && return 0
        say "module $1 is neither a module nor built in" >&2
        exit 1
    fi
    file="$MODULE_ROOT/$(sed -n "${line}p" "$MODULE_ROOT/modules.order")"
    for dependency in $(module_depends "$file"); do
        add_module "$dependency"
    done
    cp "$file" "$WORK/modules/"
    basename "$file" >>"$WORK/modules/load-order"
}

extract_kernel() {
    deb=$1
    is_current "$WORK/vmlinuz" "$deb" "$SCRIPT" && is_current "$WORK/modules/load-order" "$deb" "$SCRIPT" && return 0
    say "extracting $(basename "$deb")"
    rm -rf "$WORK/kernel" "$WORK/modules"
    dpkg-deb -x "$deb" "$WORK/kernel"
    MODULE_ROOT=$(ls -d "$WORK"/kernel/lib/modules/* | head -n 1)
    mkdir -p "$WORK/modules"
    : >"$WORK/seen"
    for module in $WANTED_MODULES; do
        add_module "$module"
    done
    cp "$WORK"/kernel/boot/vmlinuz-* "$WORK/vmlinuz.new"
    rm -rf "$WORK/kernel" "$WORK/seen"
    mv "$WORK/vmlinuz.new" "$WORK/vmlinuz"
    say "modules: $(tr '\n' ' ' <"$WORK/modules/load-order")"
}

build_floppy_helper() {
    is_current "$WORK/fdchan" "$GUEST_SOURCE/fdchan.c" && return 0
    say "compiling fdchan"
    cc -static -Os -s -Wall -Wextra -o "$WORK/fdchan" "$GUEST_SOURCE/fdchan.c"
}

build_initramfs() {
    initrd="$WORK/initrd.img"
    is_current "$initrd" "$WORK/modules/load-order" "$WORK/fdchan" /bin/busybox "$GUEST_SOURCE/init" \
        "$GUEST_SOURCE/guest-job" "$SCRIPT" && return 0
    say "building the initramfs"
    root="$WORK/root"
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/shared" "$root/lib/modules"
    cp /bin/busybox "$root/bin/busybox"
    for applet in $("$root/bin/busybox" --list); do
        [ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
    done
    cp "$WORK/fdchan" "$root/bin/fdchan"
    cp "$GUEST_SOURCE/guest-job" "$root/bin/guest-job"
    cp "$GUEST_SOURCE/init" "$root/init"
    chmod 755 "$root/init" "$root/bin/guest-job"
    cp "$WORK"/modules/* "$root/lib/modules/"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -9 >"$initrd.new"
    mv "$initrd.new" "$initrd"
    rm -rf "$root"
}

write_syslinux_config() {
    config="$WORK/syslinux.cfg"
    is_current "$config" "$SCRIPT" && return 0
    cat >"$config" <<'EOF'
SERIAL 0 115200
PROMPT 0
TIMEOUT 0
DEFAULT linux
LABEL linux
  LINUX /vmlinuz
  INITRD /initrd.img
  APPEND console=ttyS0,115200 panic=-1 quiet loglevel=3
EOF
}

# Little-endian bytes of a 32-bit number, as printf escapes.
le32() {
    printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}

build_disk() {
    vdi="$OUT/vm_image.vdi"
    is_current "$vdi" "$WORK/vmlinuz" "$WORK/initrd.img" "$WORK/syslinux.cfg" "$SCRIPT" && return 0
    say "building the disk"
    raw="$WORK/disk.raw"
    rm -f "$raw"
    truncate -s "${DISK_MB}M" "$raw"
    sectors=$((DISK_MB * 2048 - PARTITION_START))
    offset=$((PARTITION_START * 512))
    dd if=/usr/lib/syslinux/mbr/mbr.bin of="$raw" bs=440 count=1 conv=notrunc status=none
    # One active FAT16 partition (type 0x06); CHS fields are unused by SYSLINUX's MBR.
    printf "\\200\\376\\377\\377\\006\\376\\377\\377$(le32 $PARTITION_START)$(le32 $sectors)" |
        dd of="$raw" bs=1 seek=446 conv=notrunc status=none
    printf '\125\252' | dd of="$raw" bs=1 seek=510 conv=notrunc status=none
    mformat -i "$raw@@$offset" -T "$sectors" -h 64 -s 32 -H "$PARTITION_START" -v GUEST ::
    mcopy -i "$raw@@$offset" "$WORK/vmlinuz" "$WORK/initrd.img" "$WORK/syslinux.cfg" ::
    syslinux --install --offset "$offset" "$raw"
    qemu-img convert -O vdi "$raw" "$vdi.new"
    mv "$vdi.new" "$vdi"
    rm -f "$raw"
    say "$vdi ready"
}

install_missing_packages
deb=$(kernel_deb)
extract_kernel "$deb"
build_floppy_helper
build_initramfs
write_syslinux_config
build_disk
