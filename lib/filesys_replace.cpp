// Replacing a small file whole: the new text is written beside it, flushed
// to disk and renamed over it.
#include <fcntl.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"

namespace {

[[nodiscard]] bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n =
            retry_on_eintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself survive a crash; a failure only weakens that.
void sync_directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    SCOPED_FD fd(
        retry_on_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

int replace_file_whole(const char* path, const char* temp_path, const std::string& text) {
    SCOPED_FD fd(retry_on_eintr([&] {
        return ::open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    }));
    if (!fd.valid()) return ERR_FOPEN;
    bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    bool closed = ::close(fd.release()) == 0;
    if (!written || !closed) {
        (void)::unlink(temp_path);
        return ERR_WRITE;
    }
    if (::rename(temp_path, path) != 0) {
        (void)::unlink(temp_path);
        return ERR_RENAME;
    }
    sync_directory_of(path);
    return 0;
}
