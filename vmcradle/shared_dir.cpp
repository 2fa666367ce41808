// Link-safe access to the guest-writable "shared" directory.
#include "vmcradle/shared_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "lib/error_numbers.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

// Confines file names and copies to the shared directory. Configured names are filtered first by
// text alone, and a copy then tests its name again before it opens anything. From there the walk
// goes down one descriptor per directory, and the last component is handled relative to the
// descriptor of its parent. The copy itself moves bytes between two open descriptors and deletes
// its target if any byte may be lost.
std::vector<std::string> split_path(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        // Empty components are dropped: "a//b/" gives "a" and "b".
        if (slash > start) parts.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool keep_safe_name(const std::string& name, const char* what) {
    if (is_shared_name_safe(name)) return true;
    vmcradle_log("Refusing %s '%s': it is not a name inside the shared directory.\n", what,
                 name.c_str());
    return false;
}

void keep_safe_names(std::vector<std::string>& names, const char* what) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (keep_safe_name(name, what)) kept.push_back(name);
    }
    names.swap(kept);
}

[[nodiscard]] bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = retry_on_eintr([&] { return ::write(fd, data, size); });
        // A write may take only part of the data, so the loop goes on from there; 0 counts as
        // failure, or it could spin forever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[nodiscard]] int copy_descriptor(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return ::read(from, buf, sizeof(buf)); });
        if (n == 0) return 0;
        // A failed read also returns ERR_FWRITE, since either way the copy is incomplete.
        if (n < 0 || !write_all(to, buf, static_cast<std::size_t>(n))) return ERR_FWRITE;
    }
}

// Removes a symbolic link at `leaf`; false when a real file is there.
[[nodiscard]] bool clear_planted_link(int parent, const std::string& leaf,
                                      const std::string& name) {
    struct stat info;
    // Any fstatat failure counts as nothing being there; the exclusive create that follows has the
    // final word.
    if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISLNK(info.st_mode)) return false;
    vmcradle_log("Removing the link found at 'shared/%s'.\n", name.c_str());
    (void)::unlinkat(parent, leaf.c_str(), 0);
    return true;
}

}  // namespace

bool is_shared_name_safe(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::vector<std::string> parts = split_path(name);
    if (parts.empty()) return false;
    for (const std::string& part : parts) {
        // Only a whole component is compared, so "a..b" passes while "a/../b" is refused.
        if (part == "..") return false;
    }
    return true;
}

void refuse_names_outside_shared(VBOX_JOB_CONFIG& config) {
    keep_safe_names(config.copy_to_shared, "file to copy to the shared directory");
    keep_safe_names(config.trickle_trigger_files, "trickle trigger file");
    if (!config.completion_trigger_file.empty() &&
        !keep_safe_name(config.completion_trigger_file, "completion trigger file")) {
        // An empty name means no completion trigger, and the supervision loop then skips that
        // check.
        config.completion_trigger_file.clear();
    }
}

SCOPED_FD open_shared_parent(const std::string& name, std::string& leaf) {
    leaf.clear();
    std::vector<std::string> parts = split_path(name);
    if (!is_shared_name_safe(name)) return SCOPED_FD();
    const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    SCOPED_FD dir(retry_on_eintr([&] { return ::open(SHARED_DIR, dir_flags); }));
    // For "a/b/c" this opens "a", then "b", and leaves "c" as the leaf. The first failure ends the
    // walk with the leaf still empty.
    for (std::size_t i = 0; dir.valid() && i + 1 < parts.size(); ++i) {
        dir.reset(retry_on_eintr([&] { return ::openat(dir.get(), parts[i].c_str(), dir_flags); }));
    }
    if (dir.valid()) leaf = parts.back();
    return dir;
}

int copy_into_shared(const std::string& name, bool& copied) {
    copied = false;
    std::string leaf;
    SCOPED_FD parent = open_shared_parent(name, leaf);
    if (!parent.valid()) return ERR_FOPEN;
    // Anything but a link, a directory included, is left untouched and reported as success with
    // `copied` false.
    if (!clear_planted_link(parent.get(), leaf, name)) return 0;
    SCOPED_FD source(retry_on_eintr([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!source.valid()) return ERR_FOPEN;
    struct stat info;
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return ERR_FOPEN;
    SCOPED_FD target(retry_on_eintr([&] {
        // O_EXCL makes this fail if the name has reappeared since the check above. Mode 0600 keeps
        // the copy private until its contents are written.
        return ::openat(parent.get(), leaf.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!target.valid()) return ERR_FOPEN;
    int retval = copy_descriptor(source.get(), target.get());
    if (::fchown(target.get(), info.st_uid, info.st_gid) != 0) {
        // Not permitted for a foreign owner; the mode is still applied.
    }
    (void)::fchmod(target.get(), info.st_mode & 0777);
    // Close can report a delayed write error, so it counts towards the result; release() hands
    // over the descriptor so that it is not closed twice.
    if (::close(target.release()) != 0 && retval == 0) retval = ERR_FWRITE;
    // A partial copy would pass for a complete one on the next start.
    if (retval != 0) (void)::unlinkat(parent.get(), leaf.c_str(), 0);
    copied = retval == 0;
    return retval;
}
