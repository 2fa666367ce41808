// Echoing the guest's log lines once each, in order, per machine run.
#include "vmcradle/guest_log_echo.h"

#include <cstdio>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

// Takes each complete "Guest Log:" line of `log` newer than `last`,
// printing it when `print`. A line without a time stamp at its start cannot
// be ordered against those and is never taken, so that it is not repeated on
// every poll.
void take_guest_lines(const std::string& log, std::array<int, 4>& last, bool print) {
    std::string::size_type line_start = 0;
    for (;;) {
        std::string::size_type line_end = log.find('\n', line_start);
        if (line_end == std::string::npos) break;
        std::string line = log.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        std::string::size_type guest = line.find("Guest Log:");
        if (guest == std::string::npos) continue;
        std::array<int, 4> stamp{};
        if (sscanf(line.c_str(), "%d:%d:%d.%d", &stamp[0], &stamp[1], &stamp[2], &stamp[3]) != 4) {
            continue;
        }
        if (stamp <= last) continue;
        last = stamp;
        if (print) vmcradle_log("%s\n", line.c_str() + guest);
    }
}

}  // namespace

void GUEST_LOG_ECHO::echo(const std::string& tail, const VM_LOG_COPY_STATE& copy,
                          bool machine_started) {
    if (!copy.valid) return;
    bool print = true;
    if (!log_known_ || copy.device != log_device_ || copy.inode != log_inode_) {
        print = log_known_ || machine_started;
        log_known_ = true;
        log_device_ = copy.device;
        log_inode_ = copy.inode;
        guest_log_time_ = {};
    }
    take_guest_lines(tail, guest_log_time_, print);
}
