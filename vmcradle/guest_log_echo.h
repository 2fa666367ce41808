// The echo of the guest's log lines into the wrapper's log: which execution
// log of the machine it follows and the time stamp of the newest guest line
// it echoed, so that every line is echoed once.
#ifndef VMCRADLE_GUEST_LOG_ECHO_H
#define VMCRADLE_GUEST_LOG_ECHO_H

#include <sys/types.h>

#include <array>
#include <string>

struct VM_LOG_COPY_STATE;

class GUEST_LOG_ECHO {
public:
    // Logs each complete "Guest Log:" line of `tail` newer than the last one
    // echoed. `copy` says which execution log `tail` is the end of:
    // VirtualBox starts a new log, stamped from zero, with every machine
    // run, which is echoed from its start; a log found before this process
    // started the machine (`machine_started` false) belongs to an earlier
    // run, whose lines are taken as echoed. Without a current copy of the
    // log (`copy` not valid) nothing is echoed: the tail is a stale copy's.
    void echo(const std::string& tail, const VM_LOG_COPY_STATE& copy, bool machine_started);

private:
    // The execution log followed, and the time stamp (hours, minutes,
    // seconds, fraction) of the newest guest line taken from it.
    bool log_known_ = false;
    dev_t log_device_ = 0;
    ino_t log_inode_ = 0;
    std::array<int, 4> guest_log_time_{};
};

#endif
