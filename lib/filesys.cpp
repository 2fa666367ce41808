// File-system helpers: type tests, opening, deleting and copying with bounded
// retries, directories, whole-file reads and the advisory slot lock.
#include "lib/filesys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/error_numbers.h"
#include "lib/filesys_handles.h"
#include "lib/time_util.h"

namespace {

// How a path is looked at: the link itself, or what it points to.
enum class LINKS { OWN, FOLLOWED };

// The mode of `path`; false when it cannot be looked at.
bool file_mode(const char* path, LINKS links, mode_t& mode) {
    struct stat st;
    if ((links == LINKS::OWN ? lstat(path, &st) : stat(path, &st)) != 0) return false;
    mode = st.st_mode;
    return true;
}

bool exists(const char* path, LINKS links) {
    mode_t mode;
    return file_mode(path, links, mode);
}

// Whether `path` is there and of the file type `type` (S_IFREG, ...).
bool has_type(const char* path, LINKS links, mode_t type) {
    mode_t mode;
    return file_mode(path, links, mode) && (mode & S_IFMT) == type;
}

// A uniformly drawn pause of up to `max_seconds`.
void random_pause(double max_seconds) {
    ganto_sleep(max_seconds * static_cast<double>(std::rand()) / RAND_MAX);
}

// The mode with "e" added so the descriptor is close-on-exec from the start.
std::string close_on_exec_mode(const char* mode) { return std::string(mode) + "e"; }

}  // namespace

bool is_file(const char* path) { return has_type(path, LINKS::OWN, S_IFREG); }

bool is_dir(const char* path) { return has_type(path, LINKS::OWN, S_IFDIR); }

bool is_symlink(const char* path) { return has_type(path, LINKS::OWN, S_IFLNK); }

bool is_file_follow_symlinks(const char* path) { return has_type(path, LINKS::FOLLOWED, S_IFREG); }

bool is_dir_follow_symlinks(const char* path) { return has_type(path, LINKS::FOLLOWED, S_IFDIR); }

bool ganto_file_exists(const char* path) { return exists(path, LINKS::FOLLOWED); }

bool ganto_file_or_symlink_exists(const char* path) { return exists(path, LINKS::OWN); }

bool is_dir_empty(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return true;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

FILE* ganto_fopen(const char* path, const char* mode) {
    if (std::strchr(mode, 'r') && !ganto_file_exists(path)) return nullptr;
    const std::string open_mode = close_on_exec_mode(mode);
    const int max_retries = 5;
    for (int attempt = 0;; attempt++) {
        FILE* f = std::fopen(path, open_mode.c_str());
        if (f) return f;
        const int error = errno;
        if (error != EINTR || attempt == max_retries) return nullptr;
        random_pause(1.0);
    }
}

int ganto_delete_file(const char* path) {
    // lstat, so that a dangling link is removed rather than reported deleted.
    if (!exists(path, LINKS::OWN)) return 0;
    if (unlink(path) == 0) return 0;
    const DEADLINE retry_until(5);
    while (!retry_until.passed()) {
        random_pause(2.0);
        if (unlink(path) == 0) return 0;
    }
    return ERR_UNLINK;
}

namespace {

// Copies every byte; false on a short write.
bool copy_stream(FILE* in, FILE* out) {
    static const size_t block_size = 65536;
    std::string buffer(block_size, '\0');
    for (;;) {
        size_t n = std::fread(&buffer[0], 1, block_size, in);
        if (n == 0) return true;
        if (std::fwrite(buffer.data(), 1, n, out) != n) return false;
    }
}

}  // namespace

int ganto_copy(const char* src, const char* dst) {
    SCOPED_FILE in(ganto_fopen(src, "rb"));
    if (!in) return ERR_FOPEN;
    SCOPED_FILE out(ganto_fopen(dst, "wb"));
    if (!out) return ERR_FOPEN;
    int retval = copy_stream(in.get(), out.get()) ? 0 : ERR_FWRITE;
    // Owner and mode of the file actually read: for a source that is a link
    // the link's own mode (rwxrwxrwx) would make the copy world-writable.
    struct stat st;
    const bool have_source_mode = fstat(fileno(in.get()), &st) == 0;
    in.reset();
    // Data still buffered is written here; losing it is a failed copy.
    if (std::fclose(out.release()) != 0 && retval == 0) retval = ERR_FWRITE;
    if (have_source_mode) {
        if (chown(dst, st.st_uid, st.st_gid) != 0) {
            // Not permitted for a foreign owner; the mode is still applied.
        }
        chmod(dst, st.st_mode & 0777);
    }
    return retval;
}

int ganto_mkdir(const char* path) {
    if (is_dir(path)) return 0;
    // mkdir under the process umask, then chmod to the exact mode: changing
    // the umask would affect files created meanwhile by the other thread.
    if (mkdir(path, 0771) != 0) return ERR_MKDIR;
    if (chmod(path, 0771) != 0) return ERR_MKDIR;
    return 0;
}

int file_size(const char* path, double& size) {
    struct stat st;
    if (stat(path, &st) != 0) return ERR_NOT_FOUND;
    size = static_cast<double>(st.st_size);
    return 0;
}

int relative_to_absolute(const char* relname, std::string& out) {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return ERR_IO;
    out = cwd;
    std::free(cwd);
    if (relname && *relname) {
        out += "/";
        out += relname;
    }
    return 0;
}

int read_file_string(const char* path, std::string& text, std::size_t max_len, bool tail) {
    text.clear();
    double size_bytes = 0;
    int retval = file_size(path, size_bytes);
    if (retval) return retval;
    SCOPED_FILE f(ganto_fopen(path, "rb"));
    if (!f) return ERR_FOPEN;
    std::size_t size = static_cast<std::size_t>(size_bytes);
    if (max_len && size > max_len) {
        if (tail) std::fseek(f.get(), static_cast<long>(size - max_len), SEEK_SET);
        size = max_len;
    }
    std::string data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return ERR_MALLOC;
    }
    data.resize(std::fread(&data[0], 1, size, f.get()));
    const std::size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    text.swap(data);
    return 0;
}
