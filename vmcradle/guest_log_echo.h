// The echo of the guest's log lines into the wrapper's log: the execution
// log of the machine it follows, read on from where the last call stopped,
// so that every line is echoed once, however much the guest wrote between
// two calls. A line's place in the log, not its time stamp, tells it from
// one echoed already: VirtualBox stamps lines to the microsecond, and two
// lines written within one microsecond carry the same stamp.
#ifndef VMCRADLE_GUEST_LOG_ECHO_H
#define VMCRADLE_GUEST_LOG_ECHO_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "vmcradle/vbox_log_follow.h"

struct VM_LOG_COPY_STATE;

class GUEST_LOG_ECHO {
public:
    // Logs each "Guest Log:" line completed in the slot's copy of the log
    // since the last call, each once, even when the copy was made again. `copy`
    // says which execution log the copy is of: VirtualBox starts a new log,
    // stamped from zero, with every machine run, which is echoed from its
    // start; a log found before this process started the machine
    // (`machine_started` false) belongs to an earlier run, whose lines are
    // taken as echoed. Without a current copy of the log (`copy` not valid)
    // nothing is echoed: what the slot holds is a stale copy.
    void echo(const VM_LOG_COPY_STATE& copy, bool machine_started);

    // A guest line longer than this is echoed cut to it.
    static constexpr std::size_t LONGEST_ECHOED_LINE = 8192;

private:
    LOG_LINE_READER lines_{LONGEST_ECHOED_LINE};
    // The execution log followed.
    bool log_known_ = false;
    dev_t log_device_ = 0;
    ino_t log_inode_ = 0;
};

#endif
