// Telling disk image formats apart by their magic bytes.
#include "tools/qemu/image/disk_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Far enough for the ISO 9660 volume descriptor (at 32769) and a zero
// check that sees past a boot sector.
constexpr std::size_t LOOK_BYTES = 1 << 20;
// Kept little-endian at offset 64, so the file holds the bytes 7f 10 da be there.
constexpr std::uint32_t VDI_SIGNATURE = 0xbeda107f;

// The length comes from strlen, so a magic cannot contain a zero byte. Data too short to hold it
// is simply no match.
bool has_at(const std::vector<unsigned char>& data, std::size_t offset, const char* magic) {
    std::size_t n = std::strlen(magic);
    return data.size() >= offset + n && std::memcmp(data.data() + offset, magic, n) == 0;
}

// Short data gives 0, which cannot equal the signature. The top byte is cast before shifting
// because 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t le32_at(const std::vector<unsigned char>& data, std::size_t offset) {
    if (data.size() < offset + 4) return 0;
    return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
           static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// Only a failed open returns false. read() may deliver less than asked, so the loop goes on until
// the buffer is full, the file ends or an error other than EINTR occurs; the bytes read so far are
// kept.
bool read_start(const std::string& path, std::vector<unsigned char>& data) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.resize(LOOK_BYTES);
    std::size_t used = 0;
    while (used < data.size()) {
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Without this cut the unused, zero-filled tail would count as file content in the size and
    // zero checks.
    data.resize(used);
    return true;
}

bool all_zero(const std::vector<unsigned char>& data) {
    for (unsigned char c : data) {
        if (c) return false;
    }
    return true;
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

}  // namespace

// The order of the tests matters: specific signatures come first, and the boot sector mark is
// tried only when none of them fits. A bootable ISO that also carries 55 aa at offset 510 is
// therefore still reported as an ISO.
DISK_FORMAT sniff_disk_format(const std::string& path) {
    std::vector<unsigned char> data;
    if (!read_start(path, data)) return DISK_FORMAT::unreadable;
    if (data.empty()) return DISK_FORMAT::empty;
    if (le32_at(data, 64) == VDI_SIGNATURE) return DISK_FORMAT::vdi;
    if (has_at(data, 0, "QFI\xfb")) {
        // The version is a big-endian number in bytes 4 to 7, and only its lowest byte is looked
        // at. Anything but 1, or a header too short to tell, counts as qcow2.
        return data.size() > 7 && data[7] == 1 ? DISK_FORMAT::qcow : DISK_FORMAT::qcow2;
    }
    if (has_at(data, 0, "KDMV") || has_at(data, 0, "# Disk DescriptorFile")) {
        return DISK_FORMAT::vmdk;
    }
    if (has_at(data, 0, "conectix")) return DISK_FORMAT::vhd;
    // The volume descriptors start at sector 16 of 2048 bytes, and the identifier follows a type
    // byte: 16 * 2048 + 1 = 32769.
    if (has_at(data, 32769, "CD001")) return DISK_FORMAT::iso;
    if (has_at(data, 0, "<<< vmcradle ")) return DISK_FORMAT::stand_in;
    // Judged on the first 1048576 bytes at most, so a larger file with data only after them is
    // also called zeros.
    if (all_zero(data)) return DISK_FORMAT::zeros;
    if (data.size() >= 512 && data[510] == 0x55 && data[511] == 0xaa) return DISK_FORMAT::raw_boot;
    return DISK_FORMAT::raw;
}

std::string disk_format_words(DISK_FORMAT format) {
    switch (format) {
        case DISK_FORMAT::unreadable:
            return "a file that cannot be read";
        case DISK_FORMAT::empty:
            return "an empty file";
        case DISK_FORMAT::zeros:
            return "all zero bytes (no disk image)";
        case DISK_FORMAT::vdi:
            return "a VDI disk image";
        case DISK_FORMAT::qcow:
            return "a qcow (version 1) disk image";
        case DISK_FORMAT::qcow2:
            return "a qcow2 disk image";
        case DISK_FORMAT::vmdk:
            return "a VMDK disk image";
        case DISK_FORMAT::vhd:
            return "a VHD disk image";
        case DISK_FORMAT::iso:
            return "an ISO 9660 (CD) image";
        case DISK_FORMAT::raw_boot:
            return "a raw disk image";
        case DISK_FORMAT::raw:
            return "raw data of no known disk format";
        case DISK_FORMAT::stand_in:
            return "a placeholder disk of the VirtualBox stand-in (it boots nothing)";
    }
    return "?";
}

// These are the driver names qemu-img takes, which is why VHD becomes "vpc". An empty result means
// there is nothing to convert from. An ISO shares "raw" with plain images, so a caller that cares
// must tell them apart itself.
std::string disk_format_qemu_name(DISK_FORMAT format) {
    switch (format) {
        case DISK_FORMAT::vdi:
            return "vdi";
        case DISK_FORMAT::qcow:
            return "qcow";
        case DISK_FORMAT::qcow2:
            return "qcow2";
        case DISK_FORMAT::vmdk:
            return "vmdk";
        case DISK_FORMAT::vhd:
            return "vpc";
        case DISK_FORMAT::iso:
        case DISK_FORMAT::raw_boot:
        case DISK_FORMAT::raw:
            return "raw";
        default:
            return "";
    }
}

std::string disk_format_by_name(const std::string& path) {
    // The directory is cut off first so that a dot in it is not taken for an extension:
    // "/a.b/disk" gives "", while "/a.b/disk.Img" gives "raw".
    std::string name = upper(base_name(path));
    std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (extension == "VDI") return "vdi";
    if (extension == "QCOW2") return "qcow2";
    if (extension == "VMDK") return "vmdk";
    if (extension == "VHD") return "vpc";
    if (extension == "ISO") return "iso";
    if (extension == "IMG" || extension == "RAW") return "raw";
    return "";
}

std::string disk_format_problem(const std::string& path, const std::string& expected) {
    DISK_FORMAT format = sniff_disk_format(path);
    const std::string name = base_name(path);
    const bool iso = format == DISK_FORMAT::iso;
    if (format == DISK_FORMAT::stand_in) return "";
    // An ISO has the QEMU name "raw", so without the extra test it would pass where a raw disk is
    // expected.
    if (expected == "iso" ? iso : disk_format_qemu_name(format) == expected && !iso) return "";
    std::string wanted = expected == "iso" ? "an ISO image" : "a " + upper(expected) + " image";
    std::string text = name + " is " + disk_format_words(format) + ", not " + wanted;
    std::string from = disk_format_qemu_name(format);
    // No conversion is offered when an ISO is wanted or found, or when the content has no QEMU
    // format name.
    if (expected == "iso" || from.empty() || iso) {
        if (format == DISK_FORMAT::zeros || format == DISK_FORMAT::empty) {
            text += "; put the job's real disk image there";
        }
        return text;
    }
    // For a "disk.vdi" that is really qcow2, with "vdi" expected, the advice reads `qemu-img
    // convert -f qcow2 -O vdi disk.vdi disk-converted.vdi`. The added "-converted" keeps the
    // output from overwriting its own source.
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    return text + "; convert it with `qemu-img convert -f " + from + " -O " + expected + " " +
           name + " " + stem + "-converted." + expected + "` and use that file";
}
