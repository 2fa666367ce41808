// Incremental copy of the machine's execution log into the slot directory.
#include "vmcradle/vbox_log_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"

namespace {

// Copies `source` from `offset` to its end onto the end of `copy`; adds the
// bytes copied to `copied`. False when a write fails.
bool append_from(int source, off_t offset, int copy, off_t& copied) {
    char buffer[65536];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return pread(source, buffer, sizeof(buffer), offset); });
        if (n <= 0) return n == 0;
        ssize_t written = 0;
        while (written < n) {
            ssize_t w = retry_on_eintr([&] { return write(copy, buffer + written, n - written); });
            if (w <= 0) return false;
            written += w;
        }
        offset += n;
        copied += n;
    }
}

// The copy holds exactly what an earlier call wrote from this source.
bool copy_is_current(const struct stat& source_info, const std::string& copy,
                     const VM_LOG_COPY_STATE& state) {
    struct stat copy_info;
    return state.valid && source_info.st_dev == state.device &&
           source_info.st_ino == state.inode && source_info.st_size >= state.copied_size &&
           stat(copy.c_str(), &copy_info) == 0 && copy_info.st_size == state.copied_size;
}

}  // namespace

int update_log_copy(const std::string& source, const std::string& copy,
                    VM_LOG_COPY_STATE& state) {
    SCOPED_FD source_fd(retry_on_eintr([&] { return open(source.c_str(), O_RDONLY | O_CLOEXEC); }));
    struct stat source_info;
    if (!source_fd.valid() || fstat(source_fd.get(), &source_info) != 0) return ERR_FOPEN;
    bool append = copy_is_current(source_info, copy, state);
    int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_TRUNC);
    SCOPED_FD copy_fd(retry_on_eintr([&] { return open(copy.c_str(), flags, 0644); }));
    if (!copy_fd.valid()) {
        state.valid = false;
        return ERR_FOPEN;
    }
    if (!append) {
        (void)fchmod(copy_fd.get(), source_info.st_mode & 07777);
        state.copied_size = 0;
    }
    state.valid = false;
    if (!append_from(source_fd.get(), state.copied_size, copy_fd.get(), state.copied_size)) {
        return ERR_FWRITE;
    }
    state.device = source_info.st_dev;
    state.inode = source_info.st_ino;
    state.valid = true;
    return 0;
}
