// Follows the guest's serial console file, line by line, as QEMU appends.
#ifndef TOOLS_QEMU_SERIAL_TAIL_H
#define TOOLS_QEMU_SERIAL_TAIL_H

#include <string>
#include <vector>

#include "tools/qemu/qmp_client.h"

namespace vboxqemu {

class SERIAL_TAIL {
public:
    explicit SERIAL_TAIL(std::string path) : path_(std::move(path)) {}
    // The complete lines written since the last call, without line ends
    // (carriage returns and other control characters dropped).
    std::vector<std::string> new_lines();

private:
    std::string path_;
    long long offset_ = 0;
    LINE_BUFFER buffer_;
};

}  // namespace vboxqemu

#endif
