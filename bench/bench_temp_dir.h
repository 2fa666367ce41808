// A private temporary directory for one benchmark, removed with everything
// in it when the owner goes away; optionally the current directory meanwhile.
#ifndef BENCH_BENCH_TEMP_DIR_H
#define BENCH_BENCH_TEMP_DIR_H

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Makes a new directory under /tmp with mkdtemp and, on request, changes into it. The destructor
// goes back to the earlier directory first and then deletes the tree. An empty path_ means that
// creation failed; ok() reports this, so callers test it before they use path().
class BENCH_TEMP_DIR {
public:
    explicit BENCH_TEMP_DIR(const char* tag, bool enter = false) {
        std::string pattern = std::string("/tmp/vmcradle-bench-") + tag + "-XXXXXX";
        if (!mkdtemp(&pattern[0])) return;
        path_ = pattern;
        if (enter) {
            char* cwd = getcwd(nullptr, 0);
            if (cwd) previous_ = cwd;
            std::free(cwd);
            if (chdir(path_.c_str()) != 0) previous_.clear();
        }
    }
    ~BENCH_TEMP_DIR() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
        // FTW_DEPTH hands over contents before their directory, because remove() fails on a
        // directory that still has entries; FTW_PHYS keeps symbolic links from being followed out
        // of the tree.
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    BENCH_TEMP_DIR(const BENCH_TEMP_DIR&) = delete;
    BENCH_TEMP_DIR& operator=(const BENCH_TEMP_DIR&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return ::remove(p);
    }
    std::string path_;
    std::string previous_;
};

#endif
