// The tree-only snapshot: the processes it lists against the walk over the
// full process table, for a small spawned tree, and a process that is gone.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/procinfo.h"

namespace {

// In a spawned process: forks `children` children that each get
// `grandchildren` of their own, reports readiness, then sleeps.
[[noreturn]] void grow(int children, int grandchildren, int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0; i < children; ++i) {
        if (fork() == 0) grow(grandchildren, 0, ready_fd);
    }
    char one = 1;
    if (write(ready_fd, &one, 1) != 1) _exit(1);
    for (;;) pause();
}

class SmallTreeTest : public ::testing::Test {
protected:
    // Root, 3 children, 2 grandchildren each: 10 processes.
    static constexpr int SIZE = 10;

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        root_ = fork();
        if (root_ == 0) {
            setpgid(0, 0);
            grow(3, 2, fds[1]);
        }
        close(fds[1]);
        char byte;
        for (int ready = 0; ready < SIZE && read(fds[0], &byte, 1) == 1;) ++ready;
        close(fds[0]);
    }
    void TearDown() override {
        if (root_ <= 0) return;
        kill(-root_, SIGKILL);
        waitpid(root_, nullptr, 0);
    }

    pid_t root_ = -1;
};

TEST_F(SmallTreeTest, ListsTheSameProcessesAsTheWalkOverTheFullTable) {
    PROC_MAP full;
    ASSERT_EQ(0, procinfo_setup(full));
    PROCINFO total;
    total.pid = root_;
    procinfo_app(total, nullptr, full, nullptr);
    std::set<int> walked;
    for (const auto& entry : full) {
        if (entry.second.visited) walked.insert(entry.first);
    }

    PROC_MAP tree;
    int retval = procinfo_tree_setup(root_, tree);
    if (retval == -108) GTEST_SKIP() << "this kernel keeps no children lists";
    ASSERT_EQ(0, retval);
    std::set<int> listed;
    for (const auto& entry : tree) listed.insert(entry.first);
    EXPECT_EQ(SIZE, static_cast<int>(walked.size()));
    EXPECT_EQ(walked, listed);
    // The parent links are made as for a full snapshot.
    EXPECT_EQ(3u, tree.at(root_).child_pids.size());
}

TEST(ProcTreeSetupTest, ProcessThatIsGoneIsNotFound) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    PROC_MAP tree;
    int retval = procinfo_tree_setup(child, tree);
    if (retval == -108) GTEST_SKIP() << "this kernel keeps no children lists";
    EXPECT_EQ(-161, retval);
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(0, process_tree_cpu_time(child));
}

}  // namespace
