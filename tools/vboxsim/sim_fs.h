// File and path helpers of the VirtualBox stand-in: whole-file reads,
// atomic replacement, directories and lexical paths. The owning descriptor,
// the EINTR retry and the file-type checks are the libraries' (included here).
#ifndef TOOLS_VBOXSIM_SIM_FS_H
#define TOOLS_VBOXSIM_SIM_FS_H

#include <string>
#include <vector>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"

namespace vboxsim {

[[nodiscard]] bool read_file(const std::string& path, std::string& text);
// Writes all of `data`; false on any short or failed write.
[[nodiscard]] bool write_all(int fd, const std::string& data);
// Replaces `path` through a temporary file and rename, so that readers see
// either the old or the new content, never a part.
[[nodiscard]] bool write_file_atomic(const std::string& path, const std::string& data);
// Creates or truncates (or appends to) `path`; never follows a symbolic
// link in the last component.
[[nodiscard]] bool write_file(const std::string& path, const std::string& data, bool append);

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
