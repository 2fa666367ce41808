#!/bin/sh
# Prints the Debian packages that building the QEMU test guest needs and that
# are not installed (scripts/build-test-guest.sh, scripts/install-deps.sh).
need=""
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' || need="$need busybox-static"
command -v syslinux >/dev/null 2>&1 || need="$need syslinux"
[ -f /usr/lib/syslinux/mbr/mbr.bin ] || need="$need syslinux-common"
command -v mformat >/dev/null 2>&1 || need="$need mtools"
command -v cpio >/dev/null 2>&1 || need="$need cpio"
command -v qemu-img >/dev/null 2>&1 || need="$need qemu-utils"
echo "$need"
