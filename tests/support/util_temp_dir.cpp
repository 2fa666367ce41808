// A private temporary directory for one test, removed with its contents.
#include "tests/support/util_temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <ftw.h>
#include <unistd.h>

namespace {

// Creates a directory under $TMPDIR or /tmp, reads and writes files directly inside it, and
// removes it with its contents on destruction, entry by entry through this callback.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

}  // namespace

UTIL_TEMP_DIR::UTIL_TEMP_DIR() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vmcradle-util-XXXXXX";
    // On failure path_ stays empty, which the destructor takes as nothing to remove.
    if (mkdtemp(&pattern[0])) path_ = pattern;
}

UTIL_TEMP_DIR::~UTIL_TEMP_DIR() {
    // Contents go before their directory, and symbolic links are not followed.
    if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string UTIL_TEMP_DIR::write(const std::string& name, const std::string& content) const {
    std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string UTIL_TEMP_DIR::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
