// What a disk image file really is, by its first bytes rather than its
// name, and what to tell a maintainer whose file is not what the job needs.
#ifndef TOOLS_QEMU_IMAGE_DISK_FORMAT_H
#define TOOLS_QEMU_IMAGE_DISK_FORMAT_H

#include <string>

enum class DISK_FORMAT {
    unreadable,  // cannot be opened or read
    empty,       // no bytes at all
    zeros,       // only zero bytes as far as looked
    vdi,
    qcow,  // qcow version 1
    qcow2,
    vmdk,
    vhd,
    iso,
    raw_boot,  // raw bytes with a boot sector's signature
    raw,       // raw bytes of no known format
    stand_in,  // the VirtualBox stand-in's placeholder ("<<< vmcradle ... >>>")
};

// The format of the file at `path`.
DISK_FORMAT sniff_disk_format(const std::string& path);

// "a raw disk image", "a qcow2 disk image", "only zero bytes", ...
std::string disk_format_words(DISK_FORMAT format);

// The format QEMU's -drive and qemu-img call it ("vdi", "qcow2", "raw"...);
// empty for what is no disk image.
std::string disk_format_qemu_name(DISK_FORMAT format);

// The format a file's name says it holds, by its extension ("vdi" for
// ".vdi"); empty when the name says none.
std::string disk_format_by_name(const std::string& path);

// Empty when the file at `path` is what `expected` (a QEMU format name:
// "vdi", "iso") needs; else the problem in the maintainer's terms:
// "vm_image.vdi is a raw disk image, not a VDI image; convert it with
// `qemu-img convert -O vdi vm_image.vdi vm_image-converted.vdi`".
std::string disk_format_problem(const std::string& path, const std::string& expected);

#endif
