// Reading the serial console file.
#include "tools/qemu/serial_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include "tools/vboxsim/sim_fs.h"

namespace vboxqemu {

// Opens the file afresh on each call, reads on from the offset kept from the last one, and leaves
// an unfinished last line in the buffer until its end arrives.
std::vector<std::string> SERIAL_TAIL::new_lines() {
    std::vector<std::string> lines;
    SCOPED_FD fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened yet gives no lines and leaves the offset unchanged.
    if (!fd.valid() || ::lseek(fd.get(), offset_, SEEK_SET) != offset_) return lines;
    char data[16384];
    ssize_t n;
    while ((n = retry_on_eintr([&] { return ::read(fd.get(), data, sizeof data); })) > 0) {
        buffer_.append(data, static_cast<size_t>(n));
        offset_ += n;
    }
    std::string line;
    while (buffer_.next_line(line)) {
        std::string clean;
        for (char c : line) {
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean += c;
        }
        lines.push_back(clean);
    }
    return lines;
}

}  // namespace vboxqemu
