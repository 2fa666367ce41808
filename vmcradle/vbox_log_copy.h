// Keeping a copy of a growing log file up to date at a cost that depends on
// what was appended since the last call, not on the size of the log.
#ifndef VMCRADLE_VBOX_LOG_COPY_H
#define VMCRADLE_VBOX_LOG_COPY_H

#include <string>

#include "vmcradle/vbox.h"

// Brings `copy` up to date with `source`. When `state` says the copy already
// holds the first bytes of this very file (same device and inode, not shrunk,
// copy untouched), only the new bytes are appended; otherwise the whole file
// is copied again. 0, or ERR_FOPEN when either file cannot be opened, ERR_FWRITE when a
// write fails (`state` is then invalid and the next call starts over).
[[nodiscard]] int update_log_copy(const std::string& source, const std::string& copy,
                                  VM_LOG_COPY_STATE& state);

#endif
