// Counting the packets of a pcap file.
#include "tools/qemu/pcap_count.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

namespace {

// Adds up packet sizes from a growing pcap file without counting a record twice.
// PCAP_COUNTER::update reads from its saved offset to the end; the first pass that finds a whole
// file header settles the byte order, and later passes parse records alone. The offset moves past
// whole records only, so a half-written one is read again next time.
const long long FILE_HEADER_SIZE = 24;
const long long RECORD_HEADER_SIZE = 16;
const uint32_t MAGIC = 0xa1b2c3d4;
const uint32_t MAGIC_SWAPPED = 0xd4c3b2a1;
const uint32_t MAGIC_NANOS = 0xa1b23c4d;
const uint32_t MAGIC_NANOS_SWAPPED = 0x4d3cb2a1;

// The caller makes sure that four bytes exist at `at`. The bytes a1 b2 c3 d4 give 0xd4c3b2a1
// unswapped and 0xa1b2c3d4 swapped.
uint32_t read_u32(const std::string& data, long long at, bool swapped) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = static_cast<unsigned char>(data[static_cast<size_t>(at + i)]);
        value |= swapped ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return value;
}

// Counts whole records of `data` from `at`; returns the offset after them.
long long count_records(const std::string& data, long long at, long long& bytes, bool swapped) {
    long long size = static_cast<long long>(data.size());
    while (at + RECORD_HEADER_SIZE <= size) {
        // The captured length moves the offset, the original length is what counts: a 60-byte
        // packet with one byte kept advances by 16 + 1 = 17 and adds 60.
        uint32_t captured = read_u32(data, at + 8, swapped);
        uint32_t original = read_u32(data, at + 12, swapped);
        if (at + RECORD_HEADER_SIZE + captured > size) break;  // still being written
        bytes += original;
        at += RECORD_HEADER_SIZE + captured;
    }
    return at;
}

}  // namespace

bool count_pcap_records(const std::string& data, long long& offset, long long& bytes,
                        bool& swapped) {
    if (offset == 0) {
        // Too little data for the header is no error: offset stays 0 and a later call tries again.
        if (static_cast<long long>(data.size()) < FILE_HEADER_SIZE) return true;
        uint32_t magic = read_u32(data, 0, false);
        if (magic == MAGIC_SWAPPED || magic == MAGIC_NANOS_SWAPPED)
            swapped = true;
        else if (magic != MAGIC && magic != MAGIC_NANOS)
            return false;
        offset = FILE_HEADER_SIZE;
    }
    offset = count_records(data, offset, bytes, swapped);
    return true;
}

long long PCAP_COUNTER::update() {
    SCOPED_FD fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return bytes_;
    std::string data;
    if (::lseek(fd.get(), offset_, SEEK_SET) != offset_) return bytes_;
    char buffer[65536];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    if (offset_ == 0) {
        long long at = 0;
        if (count_pcap_records(data, at, bytes_, swapped_)) offset_ = at;
    } else {
        // Here data begins at offset_, so counting starts at 0 and the result is added.
        offset_ += count_records(data, 0, bytes_, swapped_);
    }
    return bytes_;
}

}  // namespace vboxqemu
