// File and path helpers of the VirtualBox stand-in.
#include "tools/vboxsim/sim_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vboxsim {

// Wraps POSIX calls for whole-file reads and writes, directories and path text, reporting failure
// through the return value. An atomic write goes through the plain write, which opens the file and
// loops until every byte is out. A relative path is joined to the current directory and then
// folded as text, without looking at the disk. Reading clears the caller's text only once the open
// has succeeded, so a later read error can leave part of the file in it.
bool read_file(const std::string& path, std::string& text) {
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    text.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    // One write may take fewer bytes than asked: if 4096 of 10000 go out, the next round offers
    // the remaining 5904 from offset 4096.
    while (done < data.size()) {
        ssize_t n =
            retry_on_eintr([&] { return ::write(fd, data.data() + done, data.size() - done); });
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_file(const std::string& path, const std::string& data, bool append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.c_str(), flags, 0644); }));
    return fd.valid() && write_all(fd.get(), data);
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    // The temporary stands beside the target because rename cannot cross file systems, and the
    // process id keeps two processes from writing the same one.
    std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    if (!write_file(temporary, data, false)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

long long file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// Creates missing parents first by recursion, which ends at an existing directory or where a path
// is its own parent, as "/" is.
bool make_directories(const std::string& path) {
    if (path.empty() || is_dir_follow_symlinks(path.c_str())) return true;
    std::string parent = parent_directory(path);
    if (parent != path && !make_directories(parent)) return false;
    // Another process may create the directory between the check and this call, so EEXIST counts
    // as success if a directory is there.
    return ::mkdir(path.c_str(), 0755) == 0 ||
           (errno == EEXIST && is_dir_follow_symlinks(path.c_str()));
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool remove_empty_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

// Names come in the order readdir gives them, unsorted; a directory that cannot be opened yields
// the same empty list as an empty one.
std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string current_directory() {
    std::string buffer(PATH_MAX, '\0');
    if (::getcwd(&buffer[0], buffer.size()) == nullptr) return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// The result always starts with "/" and has no trailing slash except for the root: "/a/./b//../c"
// gives "/a/c", and ".." at the root is dropped.
std::string normalize_path(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return normalize_path(path);
    return normalize_path(current_directory() + "/" + path);
}

std::string parent_directory(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace vboxsim
