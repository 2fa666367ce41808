// A private temporary directory for one test, removed with everything in it
// when the object goes, and a guard that makes a directory the current one
// for a while.
#ifndef TESTS_SUPPORT_TEMP_DIR_H
#define TESTS_SUPPORT_TEMP_DIR_H

#include <optional>
#include <string>

class TEMP_DIR {
public:
    // Made as "<prefix>-XXXXXX" under $TMPDIR (else /tmp), its path with
    // symbolic links resolved; the test program stops when it cannot be made.
    explicit TEMP_DIR(const std::string& prefix = "vmcradle-test");
    ~TEMP_DIR();
    TEMP_DIR(const TEMP_DIR&) = delete;
    TEMP_DIR& operator=(const TEMP_DIR&) = delete;

    const std::string& path() const { return path_; }
    // Absolute path of `name` inside the directory; an absolute name stays.
    std::string file(const std::string& name) const;
    // Writes `content` to `name` (making the directories on the way) and
    // returns its absolute path.
    std::string write(const std::string& name, const std::string& content) const;
    void append(const std::string& name, const std::string& content) const;
    // The whole content of `name`; empty when it cannot be read.
    std::string read(const std::string& name) const;
    // The whole content of `name`; nullopt when it cannot be opened.
    std::optional<std::string> read_if_present(const std::string& name) const;
    // Whether the name is there (a link counts, whatever it points to).
    bool exists(const std::string& name) const;
    // Makes the directory `name` with its parents; returns its absolute path.
    std::string make_dir(const std::string& name) const;

private:
    std::string path_;
};

// Makes `dir` the current directory while the object lives, then goes back.
class SCOPED_CURRENT_DIR {
public:
    explicit SCOPED_CURRENT_DIR(const std::string& dir);
    ~SCOPED_CURRENT_DIR();
    SCOPED_CURRENT_DIR(const SCOPED_CURRENT_DIR&) = delete;
    SCOPED_CURRENT_DIR& operator=(const SCOPED_CURRENT_DIR&) = delete;

private:
    std::string previous_;
};

// A TEMP_DIR that is the current directory while it lives.
class CURRENT_TEMP_DIR : public TEMP_DIR {
public:
    explicit CURRENT_TEMP_DIR(const std::string& prefix = "vmcradle-slot")
        : TEMP_DIR(prefix), inside_(path()) {}

private:
    SCOPED_CURRENT_DIR inside_;
};

#endif
