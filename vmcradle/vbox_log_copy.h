// Keeping a copy of a growing log file up to date at a cost that depends on
// what was appended since the last call, not on the size of the log, with
// both files held open from call to call.
#ifndef VMCRADLE_VBOX_LOG_COPY_H
#define VMCRADLE_VBOX_LOG_COPY_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "lib/filesys_handles.h"

// What the last poll copied of the machine's execution log, so that the next
// poll copies only what VirtualBox appended since. Both files stay open
// from poll to poll: each poll looks at each of them once (one stat of its
// path) and opens nothing that it holds already.
struct VM_LOG_COPY_STATE {
    // The copy holds the first `copied_size` bytes of the source file
    // (`device`, `inode`), and nothing else.
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t copied_size = 0;
    SCOPED_FD source;
    // The copy, open for reading and appending, and its file.
    SCOPED_FD copy;
    dev_t copy_device = 0;
    ino_t copy_inode = 0;
    // The last call found the copy's path to be the file held.
    bool copy_seen = false;
    // The copy's tail as last read, while nothing was written since.
    bool tail_current = false;
    std::string tail;
};

// Brings `copy` up to date with `source`. When `state` says the copy already
// holds the first bytes of this very file (same device and inode, not shrunk,
// copy the file held and untouched), only the new bytes are appended;
// otherwise the whole file is copied again. Looks at each path once.
// 0; ERR_NOT_FOUND when there is no source (nothing is done); ERR_FOPEN
// when either file cannot be opened; ERR_FWRITE when a write fails (`state`
// is then invalid and the next call starts over).
[[nodiscard]] int update_log_copy(const std::string& source, const std::string& copy,
                                  VM_LOG_COPY_STATE& state);

// The last `max_len` bytes of the copy brought up to date by the last
// update_log_copy, up to a NUL byte as read_file_string reads them. False,
// with `tail` unchanged, when that call left no current copy.
[[nodiscard]] bool read_copy_tail(VM_LOG_COPY_STATE& state, std::size_t max_len, std::string& tail);

#endif
