// Private temporary directories for tests.
#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Makes uniquely named directories, resolves names inside them for reading and writing, and
// deletes the whole tree when the owning object goes. The file operations take their path from
// file(), which leaves absolute names alone and puts the others under path_. Both ways of writing
// create the parent directories first, while reading and the existence check change nothing.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void make_dirs(const std::string& path) {
    // The search starts at index 1 so that a leading slash does not yield an empty name: "/a/b"
    // makes "/a", then, with npos taking the whole string, "/a/b". Results of mkdir are ignored
    // because the leading directories usually exist already.
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

void make_parent_dirs(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
}

std::string current_dir() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

}  // namespace

TEMP_DIR::TEMP_DIR(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, hence the mutable buffer.
    if (!mkdtemp(&pattern[0])) {
        std::perror(("cannot make " + pattern).c_str());
        std::abort();
    }
    char resolved[PATH_MAX];
    // getcwd reports paths without symbolic links, so a resolved path_ compares equal to it.
    path_ = realpath(pattern.c_str(), resolved) ? resolved : pattern;
}

// FTW_DEPTH visits contents before their directory, which remove() needs empty; FTW_PHYS removes
// links themselves and leaves their targets alone.
TEMP_DIR::~TEMP_DIR() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TEMP_DIR::file(const std::string& name) const {
    return !name.empty() && name[0] == '/' ? name : path_ + "/" + name;
}

std::string TEMP_DIR::write(const std::string& name, const std::string& content) const {
    std::string path = file(name);
    make_parent_dirs(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

void TEMP_DIR::append(const std::string& name, const std::string& content) const {
    std::string path = file(name);
    make_parent_dirs(path);
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::string TEMP_DIR::read(const std::string& name) const {
    return read_if_present(name).value_or("");
}

std::optional<std::string> TEMP_DIR::read_if_present(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TEMP_DIR::exists(const std::string& name) const {
    struct stat info;
    return ::lstat(file(name).c_str(), &info) == 0;
}

std::string TEMP_DIR::make_dir(const std::string& name) const {
    std::string path = file(name);
    make_dirs(path);
    return path;
}

SCOPED_CURRENT_DIR::SCOPED_CURRENT_DIR(const std::string& dir) : previous_(current_dir()) {
    if (chdir(dir.c_str()) != 0) {
        std::perror(("cannot change to " + dir).c_str());
        std::abort();
    }
}

SCOPED_CURRENT_DIR::~SCOPED_CURRENT_DIR() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
        // The old directory is gone; the next test starts from wherever it is.
    }
}
