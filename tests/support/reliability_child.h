// Test helpers for the robustness tests that need a process of their own: a
// forked child that runs one scenario and reports a line of text, and a tiny
// tmpfs mounted in the child's private mount namespace.
#ifndef TESTS_SUPPORT_RELIABILITY_CHILD_H
#define TESTS_SUPPORT_RELIABILITY_CHILD_H

#include <functional>
#include <string>
#include <vector>

struct CHILD_OUTCOME {
    std::string report;   // what the scenario returned (empty if it died first)
    bool exited = false;  // ended through _exit
    int exit_status = -1;
    int signal_number = 0;  // the signal that ended it, 0 if none
};

// Runs `scenario` in a forked child and waits for it. The child ends with
// _exit(0) after handing back the scenario's text; a scenario that kills
// the child leaves the report empty and the signal recorded.
CHILD_OUTCOME run_in_child(const std::function<std::string()>& scenario);

// Inside a child only: mounts a tmpfs with `options` (e.g. "size=64k") over
// the directory `dir` in a mount namespace of the child's own, entering a
// user namespace first when the process may not mount otherwise. Returns
// an empty text, or why mounting is not allowed here.
std::string mount_private_tmpfs(const std::string& dir, const std::string& options);

// Writes blocks of `dir`/`name` until the file system refuses more; the
// bytes written.
long long fill_file_system(const std::string& dir, const std::string& name);

// The names in `dir`, sorted, without "." and "..".
std::string directory_listing(const std::string& dir);

// The whole file, or "<missing>".
std::string read_whole_file(const std::string& path);

// A full disk: a 64 KiB tmpfs without free blocks, and one without free
// inodes once `files` files are in it.
struct FULL_TMPFS_CASE {
    const char* what;
    std::string options;
};
std::vector<FULL_TMPFS_CASE> full_tmpfs_cases(int files);

// Runs `scenario(dir, options)` in a child for each case over a fresh
// directory, expecting the report "ok"; skips the test (naming `needed_by`)
// where no tmpfs can be mounted.
void expect_ok_on_each_tmpfs(
    const std::vector<FULL_TMPFS_CASE>& cases,
    const std::function<std::string(const std::string&, const std::string&)>& scenario,
    const char* needed_by);

#endif
