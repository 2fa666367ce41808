// Echoing the guest's log lines once each, in order, per machine run.
#include "vmcradle/guest_log_echo.h"

#include <cstdio>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox_log_copy.h"

namespace {

// Takes a complete "Guest Log:" line of the log newer than `last`, printing
// it when `print`. A line without a time stamp at its start cannot be
// ordered against those and is never taken, so that it is not repeated when
// the copy is read again from its start.
void take_guest_line(const std::string& line, std::array<int, 4>& last, bool print) {
    const std::string::size_type guest = line.find("Guest Log:");
    if (guest == std::string::npos) return;
    std::array<int, 4> stamp{};
    if (sscanf(line.c_str(), "%d:%d:%d.%d", &stamp[0], &stamp[1], &stamp[2], &stamp[3]) != 4) {
        return;
    }
    if (stamp <= last) return;
    last = stamp;
    if (print) vmcradle_log("%s\n", line.c_str() + guest);
}

}  // namespace

void GUEST_LOG_ECHO::echo(const VM_LOG_COPY_STATE& copy, bool machine_started) {
    if (!copy.valid) return;
    bool print = true;
    if (!log_known_ || copy.device != log_device_ || copy.inode != log_inode_) {
        print = log_known_ || machine_started;
        log_known_ = true;
        log_device_ = copy.device;
        log_inode_ = copy.inode;
        guest_log_time_ = {};
    }
    lines_.read(copy, [&](const std::string& line, bool whole) {
        take_guest_line(whole ? line : line.substr(0, LONGEST_ECHOED_LINE), guest_log_time_, print);
    });
}
