// Files of the scripted guest in the shared folder, and the floppy image.
#include "tools/vboxsim/guest_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// Writes the guest's files below a root directory and exchanges text through a floppy image. File
// names are split and checked part by part, then the directories are walked through descriptors,
// so that each step starts from the directory already opened. The floppy functions work at fixed
// offsets and touch the control byte last, after the area it stands for has been read or written.
// For file names, "a//b" gives an empty part, which is_plain_part refuses, and an empty name gives
// no parts.
std::vector<std::string> path_parts(const std::string& relative) {
    std::vector<std::string> parts;
    std::istringstream stream(relative);
    std::string part;
    while (std::getline(stream, part, '/')) parts.push_back(part);
    return parts;
}

bool is_plain_part(const std::string& part) { return !part.empty() && part != "." && part != ".."; }

// Opens the directory that will hold the last part, walking down from
// `root` without following links.
SCOPED_FD open_parent(const std::string& root, const std::vector<std::string>& parts) {
    SCOPED_FD dir(
        retry_on_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    // Stops before the last part: "a/b/c.txt" creates and opens "a" and "a/b" only. The result of
    // mkdirat is ignored because the directory may exist already; the open below decides, and an
    // invalid descriptor ends the walk and is returned.
    for (size_t i = 0; dir.valid() && i + 1 < parts.size(); ++i) {
        ::mkdirat(dir.get(), parts[i].c_str(), 0755);
        SCOPED_FD next(retry_on_eintr([&] {
            // O_NOFOLLOW makes a link in place of a directory fail. The root is opened without it,
            // so the root itself may be a link.
            return ::openat(dir.get(), parts[i].c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        dir = std::move(next);
    }
    return dir;
}

bool pwrite_all(int fd, const char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = retry_on_eintr([&] {
            return ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        });
        // A short write continues from where it stopped; a result of zero counts as failure, or
        // the loop might never end.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool write_guest_file(const std::string& root, const std::string& relative, const std::string& data,
                      bool append) {
    std::vector<std::string> parts = path_parts(relative);
    if (parts.empty() || relative[0] == '/') return false;
    for (const std::string& part : parts) {
        if (!is_plain_part(part)) return false;
    }
    SCOPED_FD dir = open_parent(root, parts);
    if (!dir.valid()) return false;
    const std::string& name = parts.back();
    if (append) {
        // Appending works on the file itself, so a write that fails midway can leave part of the
        // data behind.
        SCOPED_FD fd(retry_on_eintr([&] {
            return ::openat(dir.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        }));
        return fd.valid() && write_all(fd.get(), data);
    }
    // The temporary file is in the target's directory because a rename must stay within one file
    // system. The process id keeps the names of concurrent writers in different processes apart.
    std::string temporary = "." + name + ".vboxsim-" + std::to_string(::getpid());
    SCOPED_FD fd(retry_on_eintr([&] {
        return ::openat(dir.get(), temporary.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!fd.valid()) return false;
    bool written = write_all(fd.get(), data);
    fd.reset();
    // The rename runs only after a full write, so a reader sees the old file or the complete new
    // one. It replaces a link at that name instead of following it.
    if (!written || ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

FLOPPY_READ read_floppy_host_area(const std::string& image) {
    FLOPPY_READ result;
    // Opened for writing too, because taking the text clears the control byte.
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(image.c_str(), O_RDWR | O_CLOEXEC); }));
    if (!fd.valid()) {
        result.problem = std::strerror(errno);
        return result;
    }
    std::vector<char> area(static_cast<size_t>(FLOPPY_AREA_SIZE), '\0');
    ssize_t n = retry_on_eintr(
        [&] { return ::pread(fd.get(), area.data(), area.size(), FLOPPY_HOST_AREA); });
    unsigned char control = 0;
    ssize_t c = retry_on_eintr([&] { return ::pread(fd.get(), &control, 1, FLOPPY_HOST_CONTROL); });
    // Both reads must be complete: the control byte at offset 28670 means an image of at least
    // 28671 bytes.
    if (n != FLOPPY_AREA_SIZE || c != 1) {
        result.problem = "the image is smaller than the channel";
        return result;
    }
    result.ok = true;
    result.control = control;
    // The length is bounded by the area, so text without a NUL cannot be read past its end.
    result.text.assign(area.data(), ::strnlen(area.data(), area.size()));
    const char cleared = 0;
    // If clearing fails, ok stays true and the text is kept; only problem tells the caller.
    if (!pwrite_all(fd.get(), &cleared, 1, FLOPPY_HOST_CONTROL)) {
        result.problem = "the control byte could not be cleared";
    }
    return result;
}

bool write_floppy_guest_area(const std::string& image, const std::string& text) {
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(image.c_str(), O_RDWR | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    std::vector<char> area(static_cast<size_t>(FLOPPY_AREA_SIZE), '\0');
    // Longer text is cut to 14334 bytes so that a NUL always ends it. The zeros in the rest of the
    // area overwrite what an earlier, longer text left.
    std::memcpy(area.data(), text.data(), std::min(text.size(), area.size() - 1));
    const char set = 1;
    // The control byte is set only if the whole area was written, so a reader that sees 1 finds
    // the complete text.
    return pwrite_all(fd.get(), area.data(), area.size(), FLOPPY_GUEST_AREA) &&
           pwrite_all(fd.get(), &set, 1, FLOPPY_GUEST_CONTROL);
}

}  // namespace vboxsim
