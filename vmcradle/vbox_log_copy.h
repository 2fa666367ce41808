// Keeping a copy of a growing log file up to date at a cost that depends on
// what was appended since the last call, not on the size of the log, with
// both files held open from call to call.
#ifndef VMCRADLE_VBOX_LOG_COPY_H
#define VMCRADLE_VBOX_LOG_COPY_H

#include <cstddef>
#include <string>

#include "vmcradle/vbox.h"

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
