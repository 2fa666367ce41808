// Forked scenarios and a private tiny tmpfs for the robustness tests.
#include "tests/support/reliability_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Expects an existing file, as there is no O_CREAT, and sends the text in one write call because
// the kernel takes an id map as a single write. A short write counts as failure.
bool write_text(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Becomes root of a new user namespace mapped onto the caller's ids.
bool enter_user_namespace() {
    // Both ids are read before unshare: in the new namespace they show as the overflow id until a
    // map is written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    (void)write_text("/proc/self/setgroups", "deny");
    // For uid 1000 the line is "0 1000 1": id 0 inside stands for id 1000 outside, over a range of
    // one. An unprivileged process may write gid_map only after setgroups has been denied, hence
    // the write before this one.
    return write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
           write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

}  // namespace

// The scenario runs on the child's copy of memory, so variables it changes keep their old values
// in the caller; results must travel in the returned text.
CHILD_OUTCOME run_in_child(const std::function<std::string()>& scenario) {
    CHILD_SPEC spec;
    spec.body = [&scenario] {
        // The report goes out alone; whatever the scenario prints goes to
        // standard error.
        const int report_fd = dup(STDOUT_FILENO);
        // The duplicate in report_fd is made first, since this call replaces descriptor 1 and
        // would otherwise lose the way to the captured output.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        const std::string report = scenario();
        (void)!write(report_fd, report.data(), report.size());
        return 0;
    };
    CHILD_RESULT child = run_child(spec);
    CHILD_OUTCOME outcome;
    // The fixed text separates a child that could not be started from one that died before
    // reporting, which leaves the report empty.
    outcome.report = child.started ? child.out : "fork failed";
    outcome.exited = child.exited();
    outcome.exit_status = child.exit_code();
    outcome.signal_number = child.signal_number();
    return outcome;
}

std::string mount_private_tmpfs(const std::string& dir, const std::string& options) {
    // A plain mount namespace needs privilege, so it is tried first and the user namespace, which
    // grants that privilege inside itself, is the fallback.
    if (unshare(CLONE_NEWNS) != 0 && !enter_user_namespace()) {
        return std::string("no private mount namespace: ") + std::strerror(errno);
    }
    // Keep the new mount from propagating back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make mounts private: ") + std::strerror(errno);
    }
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::string("cannot mount tmpfs: ") + std::strerror(errno);
    }
    return "";
}

long long fill_file_system(const std::string& dir, const std::string& name) {
    const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    long long total = 0;
    const std::vector<char> block(4096, 'f');
    // Sizes run 4096, 2048 and so on down to 1, and each is repeated until a write fails. The
    // smaller ones use up space that a larger write could not get; halving 1 gives 0 and ends the
    // loop.
    for (size_t size = block.size(); size > 0; size /= 2) {
        for (ssize_t n; (n = write(fd, block.data(), size)) > 0;) total += n;
    }
    // The file is closed but not removed, so the file system stays full for the caller.
    close(fd);
    return total;
}

std::string directory_listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets a test compare the listing with a
    // fixed text such as "a b".
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

std::string read_whole_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string text;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// With files 3 the second case gets nr_inodes=4: one for the root and three for files, so creating
// a fourth file fails even while blocks are free.
std::vector<FULL_TMPFS_CASE> full_tmpfs_cases(int files) {
    // The root directory takes one inode.
    return {{"no free blocks", "size=64k"},
            {"no free inodes", "size=64k,nr_inodes=" + std::to_string(files + 1)}};
}

// The scenario answers with "ok", with "skip: " and a reason, or with other text that is shown as
// the failure. A skip or a failed assertion returns from this function, so later cases do not run,
// but the calling test body continues.
void expect_ok_on_each_tmpfs(
    const std::vector<FULL_TMPFS_CASE>& cases,
    const std::function<std::string(const std::string&, const std::string&)>& scenario,
    const char* needed_by) {
    for (size_t i = 0; i < cases.size(); ++i) {
        TEMP_DIR mount_point;
        ASSERT_FALSE(mount_point.path().empty());
        const std::string dir = mount_point.path();
        CHILD_OUTCOME outcome = run_in_child([&] { return scenario(dir, cases[i].options); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; substr(6) below drops those six characters.
        if (outcome.report.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << outcome.report.substr(6)
                         << "); " << needed_by << " needs it";
        }
        EXPECT_TRUE(outcome.exited) << cases[i].what << ": signal " << outcome.signal_number;
        EXPECT_EQ("ok", outcome.report) << "row " << i << " (" << cases[i].what << ")";
    }
}
