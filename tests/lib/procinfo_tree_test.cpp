// The tree-only snapshot: the processes it lists against the walk over the
// full process table, for a small spawned tree, and a process that is gone.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "lib/error_numbers.h"
#include "lib/procinfo.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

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

    // The tree, in a process group of its own, killed with it at the end.
    void SetUp() override {
        CHILD_SPEC spec;
        spec.body = []() -> int { grow(3, 2, STDOUT_FILENO); };
        ASSERT_TRUE(tree_.start(spec, dir_.file("ready")));
        root_ = tree_.pid();
        ASSERT_TRUE(wait_until([&] { return dir_.read("ready").size() == std::size_t{SIZE}; }, 20));
    }

    TEMP_DIR dir_;
    BACKGROUND_CHILD tree_;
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
    if (retval == ERR_FOPEN) GTEST_SKIP() << "this kernel keeps no children lists";
    ASSERT_EQ(0, retval);
    std::set<int> listed;
    for (const auto& entry : tree) listed.insert(entry.first);
    EXPECT_EQ(SIZE, static_cast<int>(walked.size()));
    EXPECT_EQ(walked, listed);
    // The parent links are made as for a full snapshot.
    EXPECT_EQ(3u, tree.at(root_).child_pids.size());
}

TEST(ProcTreeSetupTest, ProcessThatIsGoneIsNotFound) {
    const pid_t child = ended_child_pid();
    ASSERT_GT(child, 0);
    PROC_MAP tree;
    int retval = procinfo_tree_setup(child, tree);
    if (retval == ERR_FOPEN) GTEST_SKIP() << "this kernel keeps no children lists";
    EXPECT_EQ(ERR_NOT_FOUND, retval);
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(0, process_tree_cpu_time(child));
}

}  // namespace
