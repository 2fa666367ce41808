// Byte counts of a network filter-dump file: QEMU writes each packet as a
// pcap record, and with maxlen=1 keeps only its header, whose original
// length is the packet's size. The counter reads only what was appended
// since its last call.
#ifndef TOOLS_QEMU_PCAP_COUNT_H
#define TOOLS_QEMU_PCAP_COUNT_H

#include <string>

namespace vboxqemu {

class PCAP_COUNTER {
public:
    explicit PCAP_COUNTER(std::string path) : path_(std::move(path)) {}
    // Reads new records; returns the total bytes of all packets so far.
    long long update();
    long long bytes() const { return bytes_; }

private:
    std::string path_;
    long long offset_ = 0;  // of the next record not yet counted
    long long bytes_ = 0;
    bool swapped_ = false;
};

// Total of the original lengths of whole records in `data` from `offset`
// (a pcap file's content); advances `offset` past the records counted.
// False when the file header is not a pcap header.
bool count_pcap_records(const std::string& data, long long& offset, long long& bytes,
                        bool& swapped);

}  // namespace vboxqemu

#endif
