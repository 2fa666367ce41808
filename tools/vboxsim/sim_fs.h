// File and path helpers of the VirtualBox stand-in: an owning descriptor,
// the one EINTR retry helper, whole-file reads and atomic replacement.
#ifndef TOOLS_VBOXSIM_SIM_FS_H
#define TOOLS_VBOXSIM_SIM_FS_H

#include <cerrno>
#include <string>
#include <vector>

namespace vboxsim {

// Calls `call` again while it fails with EINTR (a -1 result and errno EINTR).
template <typename Call>
auto retry_eintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Move-only owner of a file descriptor, closed on destruction.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_;
};

[[nodiscard]] bool read_file(const std::string& path, std::string& text);
// Writes all of `data`; false on any short or failed write.
[[nodiscard]] bool write_all(int fd, const std::string& data);
// Replaces `path` through a temporary file and rename, so that readers see
// either the old or the new content, never a part.
[[nodiscard]] bool write_file_atomic(const std::string& path, const std::string& data);
// Creates or truncates (or appends to) `path`; never follows a symbolic
// link in the last component.
[[nodiscard]] bool write_file(const std::string& path, const std::string& data, bool append);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
long long file_size(const std::string& path);
[[nodiscard]] bool make_directories(const std::string& path);
bool remove_file(const std::string& path);
bool remove_empty_directory(const std::string& path);
std::vector<std::string> list_directory(const std::string& path);

std::string current_directory();
// `path` made absolute against the current directory, with "." and ".."
// components and repeated slashes folded away (purely lexical).
std::string absolute_path(const std::string& path);
std::string normalize_path(const std::string& path);
std::string parent_directory(const std::string& path);
std::string base_name(const std::string& path);
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace vboxsim

#endif
