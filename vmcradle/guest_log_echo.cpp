// Echoing the guest's log lines once each, in order, per machine run.
#include "vmcradle/guest_log_echo.h"

#include <cstdio>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox_log_copy.h"

namespace {

// Prints a complete "Guest Log:" line of the log. A line without a time
// stamp at its start is no line VirtualBox wrote and is never echoed.
void echo_guest_line(const std::string& line) {
    const std::string::size_type guest = line.find("Guest Log:");
    if (guest == std::string::npos) return;
    int hours, minutes, seconds, fraction;
    if (sscanf(line.c_str(), "%d:%d:%d.%d", &hours, &minutes, &seconds, &fraction) != 4) return;
    vmcradle_log("%s\n", line.c_str() + guest);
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
    }
    lines_.read(copy, [&](const std::string& line, bool whole) {
        if (print) echo_guest_line(whole ? line : line.substr(0, LONGEST_ECHOED_LINE));
    });
}
