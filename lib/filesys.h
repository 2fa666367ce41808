// File-system helpers of the support library: type tests, opening, deleting
// and copying with bounded retries, directories, the slot's advisory lock,
// whole-file reads and the resolution of a job's logical file names.
// Results are 0 or a negative platform code (see gantoerror).
#ifndef LIB_FILESYS_H
#define LIB_FILESYS_H

#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Type tests; each answers true or false and never fails.
bool is_file(const char* path);  // regular file, links not followed
bool is_dir(const char* path);   // directory, links not followed
bool is_symlink(const char* path);
bool is_file_follow_symlinks(const char* path);
bool is_dir_follow_symlinks(const char* path);
bool ganto_file_exists(const char* path);  // follows links: dangling link -> false
bool ganto_file_or_symlink_exists(const char* path);
bool is_dir_empty(const char* path);  // also true if it cannot be opened

// fopen with up to 5 retries of interrupted calls (random pause of up to a
// second before each). A missing file opened for reading gives null at once.
// The returned stream is close-on-exec so child commands do not inherit it.
[[nodiscard]] FILE* ganto_fopen(const char* path, const char* mode);

// 0 also when the path does not exist; otherwise keeps retrying for 5 seconds
// before giving ERR_UNLINK.
int ganto_delete_file(const char* path);

// Copies the bytes of `src` to `dst` and gives `dst` the owner, group and mode
// of the file copied. ERR_FOPEN when either cannot be opened, ERR_FWRITE on a short write.
int ganto_copy(const char* src, const char* dst);

// Replaces `path` with `text` whole or not at all: the text is written to
// `temp_path` (in the same directory), flushed to disk and renamed over
// `path`; on any failure the temporary file is removed and `path` stays as it
// was. 0, ERR_FOPEN when the temporary file cannot be created, ERR_WRITE when it cannot
// be written completely, ERR_RENAME when the rename fails.
[[nodiscard]] int replace_file_whole(const char* path, const char* temp_path,
                                     const std::string& text);

// Creates a directory with mode exactly 0771; 0 if it already is a directory,
// ERR_MKDIR otherwise.
int ganto_mkdir(const char* path);

// Size in bytes; ERR_NOT_FOUND when the path cannot be examined.
[[nodiscard]] int file_size(const char* path, double& size);

// Current directory, then "/" and `relname` when it is not empty.
[[nodiscard]] int relative_to_absolute(const char* relname, std::string& out);

// Reads a whole file, or with max_len != 0 at most max_len bytes of it: the
// last ones when `tail`, the first ones otherwise. The text ends at the first
// NUL of the data. Empties `text` first.
[[nodiscard]] int read_file_string(const char* path, std::string& text, std::size_t max_len = 0,
                                   bool tail = false);

// An advisory exclusive lock over a whole file, held through an open
// descriptor (the slot lock "ganto_lockfile").
struct FILE_LOCK {
    int fd = -1;          // -1 when no descriptor is open
    bool locked = false;  // true while this object holds the lock

    FILE_LOCK() = default;
    ~FILE_LOCK();  // closes fd; does not delete the file
    FILE_LOCK(const FILE_LOCK&) = delete;
    FILE_LOCK& operator=(const FILE_LOCK&) = delete;

    // 0 when the lock is taken; ERR_OPEN when the file cannot be opened; ERR_FCNTL when
    // another process holds it (the descriptor stays open for a later try).
    [[nodiscard]] int lock(const char* filename);
    // Closes the descriptor and deletes the file; always 0.
    int unlock(const char* filename);
};

// One open directory stream; empty when the directory cannot be opened.
class DirScanner {
public:
    explicit DirScanner(const std::string& path);
    ~DirScanner();
    DirScanner(const DirScanner&) = delete;
    DirScanner& operator=(const DirScanner&) = delete;

    // Next entry whose name does not begin with a dot; false at the end.
    bool scan(std::string& name);

private:
    DIR* dir_ = nullptr;
};

// Writes the path to open for a logical file name: the name itself, or the
// target named by a link file whose first line holds a <soft_link> element.
// ERR_NULL for a null name (out unchanged); otherwise always 0.
int ganto_resolve_filename(const char* logical_name, char* out, int size);
int ganto_resolve_filename_s(const char* logical_name, std::string& out);

#endif
