// The advisory whole-file lock that guards a slot, and directory scanning.
#include <fcntl.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"

// A slot is guarded through one descriptor: lock opens the file once and asks for the lock without
// waiting, and closing the descriptor, in unlock or here, gives the lock up. DirScanner likewise
// keeps one directory stream for its whole life and hands out one name per scan.
FILE_LOCK::~FILE_LOCK() {
    if (fd >= 0) close(fd);
}

int FILE_LOCK::lock(const char* filename) {
    if (fd == -1) {
        fd = open(filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0) {
            fd = -1;
            return ERR_OPEN;
        }
    }
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // to the end of the file, however long it grows
    if (retry_on_eintr([&] { return fcntl(fd, F_SETLK, &request); }) == -1) {
        return ERR_FCNTL;
    }
    locked = true;
    return 0;
}

int FILE_LOCK::unlock(const char* filename) {
    // POSIX record locks belong to the process, so closing any other descriptor of this file would
    // drop the lock too.
    if (fd >= 0) close(fd);
    fd = -1;
    ganto_delete_file(filename);
    locked = false;
    return 0;
}

DirScanner::DirScanner(const std::string& path) : dir_(opendir(path.c_str())) {}

DirScanner::~DirScanner() {
    if (dir_) closedir(dir_);
}

bool DirScanner::scan(std::string& name) {
    if (!dir_) return false;
    while (dirent* entry = readdir(dir_)) {
        if (entry->d_name[0] == '.') continue;
        name = entry->d_name;
        return true;
    }
    return false;
}
