// Finding a program on the search path as the shell does, and the child's
// group and end.
#include "lib/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(FindProgramTest, SearchesThePathAsTheShellDoes) {
    TEMP_DIR dir("find-program");
    const std::string plain = dir.make_dir("plain");          // not executable
    const std::string runnable = dir.make_dir("runnable");    // executable
    const std::string folder = dir.make_dir("folder");        // a directory of the name
    const std::string other = dir.make_dir("other");          // something else only
    dir.write("plain/tool", "#!/bin/sh\n");
    dir.write("runnable/tool", "#!/bin/sh\n");
    ASSERT_EQ(0, ::chmod(dir.file("runnable/tool").c_str(), 0755));
    ASSERT_EQ(0, ::chmod(dir.make_dir("folder/tool").c_str(), 0755));
    dir.write("other/else", "#!/bin/sh\n");
    SCOPED_CURRENT_DIR in_runnable(runnable);
    const struct {
        std::string name;
        std::string search_path;
        int expected;
        std::string path;
    } cases[] = {
        {"tool", runnable, 0, runnable + "/tool"},
        {"tool", plain + ":" + folder + ":" + runnable, 0, runnable + "/tool"},
        {"tool", plain + ":" + other, PROGRAM_NOT_EXECUTABLE, ""},
        {"tool", folder + ":" + other, PROGRAM_NOT_FOUND, ""},
        {"tool", other + "::" + plain, 0, "./tool"},
        {"tool", "", 0, "./tool"},
        {"tool", other, PROGRAM_NOT_FOUND, ""},
        {plain + "/tool", runnable, PROGRAM_NOT_EXECUTABLE, plain + "/tool"},
        {"./tool", other, 0, "./tool"},
        {other + "/missing", runnable, PROGRAM_NOT_FOUND, other + "/missing"},
    };
    for (const auto& c : cases) {
        std::string path = "stale";
        EXPECT_EQ(c.expected, find_program(c.name, c.search_path.c_str(), path))
            << c.name << " in " << c.search_path;
        EXPECT_EQ(c.path, path) << c.name << " in " << c.search_path;
    }
    std::string path;
    EXPECT_EQ(0, find_program("sh", nullptr, path)) << "an unset PATH searches the usual places";
}

TEST(ChildProcessTest, LeadsItsOwnGroupAndTellsItsEnd) {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "echo $$ $(ps -o pgid= -p $$)";
    char* argv[] = {sh, dash_c, script, nullptr};
    char* envp[] = {nullptr};
    CHILD_PROCESS child;
    ASSERT_EQ(0, child.start(sh, argv, envp, ends[1]));
    ::close(ends[1]);
    char text[64] = {};
    ASSERT_GT(::read(ends[0], text, sizeof(text) - 1), 0);
    ::close(ends[0]);
    int pid = 0, group = 0;
    ASSERT_EQ(2, std::sscanf(text, "%d %d", &pid, &group)) << text;
    EXPECT_EQ(child.pid(), pid);
    EXPECT_EQ(child.pid(), group);
    if (child.end_fd() >= 0) {
        pollfd end{child.end_fd(), POLLIN, 0};
        EXPECT_EQ(1, ::poll(&end, 1, 10000));
        EXPECT_TRUE(child.ended());
    } else {
        child.wait();
    }
    EXPECT_EQ(0, child.exit_status());
}

}  // namespace
