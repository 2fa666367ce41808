// A private temporary directory for one test, removed with its contents.
#ifndef TESTS_SUPPORT_UTIL_TEMP_DIR_H
#define TESTS_SUPPORT_UTIL_TEMP_DIR_H

#include <string>

class UTIL_TEMP_DIR {
public:
    UTIL_TEMP_DIR();
    ~UTIL_TEMP_DIR();
    UTIL_TEMP_DIR(const UTIL_TEMP_DIR&) = delete;
    UTIL_TEMP_DIR& operator=(const UTIL_TEMP_DIR&) = delete;

    const std::string& path() const { return path_; }
    // Absolute path of `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `content` to `name` and returns its absolute path.
    std::string write(const std::string& name, const std::string& content) const;
    // The whole content of `name` (empty if it cannot be read).
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

#endif
