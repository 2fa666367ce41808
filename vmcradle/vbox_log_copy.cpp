// Incremental copy of the machine's execution log into the slot directory.
#include "vmcradle/vbox_log_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"

namespace {

bool is_file(const struct stat& info, dev_t device, ino_t inode) {
    return info.st_dev == device && info.st_ino == inode;
}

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

// Opens `source` for a copy from its start; false when it cannot be read.
bool open_source(const std::string& source, SCOPED_FD& fd, struct stat& info) {
    fd.reset(retry_on_eintr([&] { return open(source.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (fd.valid() && fstat(fd.get(), &info) == 0) return true;
    fd.reset();
    return false;
}

// Makes `copy` an empty file with the mode of the source, held in `state`.
bool start_copy(const std::string& copy, mode_t mode, VM_LOG_COPY_STATE& state) {
    state.copy.reset(retry_on_eintr([&] {
        return open(copy.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }));
    struct stat info;
    if (!state.copy.valid() || fstat(state.copy.get(), &info) != 0) {
        state.copy.reset();
        return false;
    }
    (void)fchmod(state.copy.get(), mode & 07777);
    state.copy_device = info.st_dev;
    state.copy_inode = info.st_ino;
    return true;
}

}  // namespace

int update_log_copy(const std::string& source, const std::string& copy, VM_LOG_COPY_STATE& state) {
    state.copy_seen = false;
    struct stat source_info;
    if (stat(source.c_str(), &source_info) != 0) return ERR_NOT_FOUND;
    struct stat copy_info;
    state.copy_seen = state.copy.valid() && stat(copy.c_str(), &copy_info) == 0 &&
                      is_file(copy_info, state.copy_device, state.copy_inode);
    const bool append = state.valid && state.source.valid() &&
                        is_file(source_info, state.device, state.inode) &&
                        source_info.st_size >= state.copied_size && state.copy_seen &&
                        copy_info.st_size == state.copied_size;
    if (append && source_info.st_size == state.copied_size) return 0;
    if (!append) {
        SCOPED_FD source_fd;
        if (!open_source(source, source_fd, source_info)) return ERR_FOPEN;
        state.valid = false;
        state.tail_current = false;
        state.source = std::move(source_fd);
        state.copy_seen = start_copy(copy, source_info.st_mode, state);
        if (!state.copy_seen) return ERR_FOPEN;
        state.device = source_info.st_dev;
        state.inode = source_info.st_ino;
        state.copied_size = 0;
    }
    state.valid = false;
    state.tail_current = false;
    if (!append_from(state.source.get(), state.copied_size, state.copy.get(), state.copied_size)) {
        return ERR_FWRITE;
    }
    state.valid = true;
    return 0;
}

bool read_copy_tail(VM_LOG_COPY_STATE& state, std::size_t max_len, std::string& tail) {
    if (!state.valid || !state.copy_seen) return false;
    if (!state.tail_current) {
        const off_t size = state.copied_size;
        const off_t length = std::min<off_t>(size, static_cast<off_t>(max_len));
        std::string data(static_cast<std::size_t>(length), '\0');
        off_t got = 0;
        while (got < length) {
            ssize_t n = retry_on_eintr([&] {
                return pread(state.copy.get(), &data[got], length - got, size - length + got);
            });
            if (n <= 0) return false;
            got += n;
        }
        data.resize(std::min(data.size(), data.find('\0')));
        state.tail.swap(data);
        state.tail_current = true;
    }
    tail = state.tail;
    return true;
}
