// The slot lock between two processes, and directory scanning.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs `child` in a forked process and returns its exit status (-1 if it
// did not exit normally).
int run_in_child(const std::function<int()>& child) {
    CHILD_SPEC spec;
    spec.body = child;
    return run_child(spec).exit_code();
}

// Whether a child process takes the lock on `path` at once.
bool another_process_can_lock(const std::string& path) {
    // The attempt runs in another process because fcntl record locks belong to a process: the
    // holder asking again would not be refused. If the child does get the lock, it ends with the
    // child, so the probe leaves the file unlocked.
    return run_in_child([&] {
               FILE_LOCK other;
               return other.lock(path.c_str()) == 0 ? 0 : 1;
           }) == 0;
}

TEST(FileLock, SecondProcessIsRefusedAndKeepsItsDescriptor) {
    TEMP_DIR dir;
    const std::string path = dir.file("ganto_lockfile");
    FILE_LOCK lock;
    ASSERT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_TRUE(lock.locked);
    EXPECT_GE(lock.fd, 0);

    // Exit codes: 0 as expected, 1 lock not refused, 2 descriptor lost,
    // 3 the retry reopened the file.
    const int status = run_in_child([&] {
        FILE_LOCK other;
        if (other.lock(path.c_str()) != ERR_FCNTL || other.locked) return 1;
        const int fd = other.fd;
        if (fd < 0) return 2;
        // A refused object keeps its open descriptor for the next try. If each retry opened the
        // file again, a process waiting for a slot would use up one descriptor per attempt.
        if (other.lock(path.c_str()) != ERR_FCNTL || other.fd != fd) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(FileLock, UnlockDeletesTheFileAndFreesTheLock) {
    TEMP_DIR dir;
    const std::string path = dir.file("ganto_lockfile");
    FILE_LOCK lock;
    ASSERT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_EQ(lock.unlock(path.c_str()), 0);
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(ganto_file_exists(path.c_str()));
    // The file is gone by now, so the child's lock call has to create it again, as the first lock
    // call in this test did.
    EXPECT_TRUE(another_process_can_lock(path));
}

TEST(FileLock, DestructorReleasesTheLockButKeepsTheFile) {
    TEMP_DIR dir;
    const std::string path = dir.file("ganto_lockfile");
    {
        // The inner block ends the object's life before the checks below, with no call to unlock.
        FILE_LOCK lock;
        ASSERT_EQ(lock.lock(path.c_str()), 0);
    }
    EXPECT_TRUE(ganto_file_exists(path.c_str()));
    EXPECT_TRUE(another_process_can_lock(path));
}

TEST(FileLock, UnopenableFileGivesOpenError) {
    TEMP_DIR dir;
    FILE_LOCK lock;
    // The missing parent directory makes the open itself fail, which is reported differently from
    // a lock held elsewhere (ERR_FCNTL) and leaves no descriptor behind.
    EXPECT_EQ(lock.lock(dir.file("no/such/dir/lock").c_str()), ERR_OPEN);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(lock.locked);
}

TEST(DirScanner, SkipsNamesBeginningWithADot) {
    TEMP_DIR dir;
    for (const char* name : {"b", "a", ".hidden", "trickle_down_1"}) dir.write(name, "");
    DirScanner scanner(dir.path());
    std::vector<std::string> names;
    std::string name;
    while (scanner.scan(name)) names.push_back(name);
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "trickle_down_1"}));
    EXPECT_FALSE(scanner.scan(name));
}

TEST(DirScanner, MissingDirectoryIsEmpty) {
    TEMP_DIR dir;
    // The constructor has no result to report a failure with; a missing directory shows up only as
    // a first scan that returns false and leaves the name untouched.
    DirScanner scanner(dir.file("missing"));
    std::string name = "unchanged";
    EXPECT_FALSE(scanner.scan(name));
    EXPECT_EQ(name, "unchanged");
}

}  // namespace
