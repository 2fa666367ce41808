// Watching the machine's process (VBoxHeadless) without running anything:
// VirtualBox ends it when the machine powers off, is saved or aborts, and
// keeps it while the machine is paused or stuck.
#ifndef VMCRADLE_MACHINE_WATCH_H
#define VMCRADLE_MACHINE_WATCH_H

#include <string>

#include "lib/filesys_handles.h"

class MACHINE_WATCH {
public:
    // Starts watching process `pid`, the one whose "Process ID:" line is in
    // the log at `log_path`. A process that started after the log's last
    // change cannot have written it: its id was reused, and the machine's
    // process counts as ended. Where the kernel has process descriptors
    // (pidfd) the process is held by one, which no reuse can fool later;
    // otherwise each look probes the id (kill 0) and checks its start time.
    void watch(int pid, const std::string& log_path);
    bool watching() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // True once the process watched has ended. Runs nothing: a poll of the
    // descriptor, or a probe and a read of /proc.
    bool ended();

private:
    int pid_ = 0;
    SCOPED_FD descriptor_;
    long long start_ticks_ = -1;  // its start in clock ticks after boot; -1 unknown
    bool ended_ = false;
};

// The start of process `pid` in clock ticks after boot, as /proc gives it;
// -1 when it cannot be read (no such process, no /proc). A process that has
// ended and waits to be collected (a zombie) gives -1 too.
long long process_start_ticks(int pid);

#endif
