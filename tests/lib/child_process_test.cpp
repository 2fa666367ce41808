// Finding a program on the search path as the shell does, and the child's
// group, output and end, started by posix_spawn and (with a death signal)
// by fork.
#include "lib/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "lib/procinfo.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

TEST(FindProgramTest, SearchesThePathAsTheShellDoes) {
    TEMP_DIR dir("find-program");
    const std::string plain = dir.make_dir("plain");        // not executable
    const std::string runnable = dir.make_dir("runnable");  // executable
    const std::string folder = dir.make_dir("folder");      // a directory of the name
    const std::string other = dir.make_dir("other");        // something else only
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

// How a test's child is started: whether the kernel tells of its end, and
// the signal it gets when its parent ends (0: none, posix_spawn starts it).
struct START_WAY {
    bool told_of_end;
    int parent_death_signal;
};

void PrintTo(const START_WAY& way, std::ostream* out) {
    *out << (way.told_of_end ? "told" : "looked_for")
         << (way.parent_death_signal != 0 ? "_fork" : "_spawn");
}

CHILD_SETUP started_as(const START_WAY& way, CHILD_SETUP setup = CHILD_SETUP()) {
    setup.parent_death_signal = way.parent_death_signal;
    return setup;
}

// The shell script `script` as a child whose output goes to a pipe.
class SCRIPT_CHILD {
public:
    SCRIPT_CHILD(const std::string& script, const START_WAY& way, int input_fd = -1,
                 const CHILD_SETUP& setup = CHILD_SETUP(), KILL_SCOPE scope = KILL_SCOPE::GROUP)
        : script_(script), child(way.told_of_end, scope) {
        int ends[2];
        EXPECT_EQ(0, ::pipe2(ends, O_CLOEXEC));
        output_.reset(ends[0]);
        SCOPED_FD write_end(ends[1]);
        char* argv[] = {sh_, dash_c_, &script_[0], nullptr};
        char* envp[] = {nullptr};
        EXPECT_EQ(0,
                  child.start(sh_, argv, envp, write_end.get(), input_fd, started_as(way, setup)));
    }
    bool collect(double seconds, std::string& output) {
        auto deadline = CHILD_PROCESS::STEADY::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        return child.collect_output(output_.get(), true, deadline, output);
    }

private:
    char sh_[8] = "/bin/sh";
    char dash_c_[3] = "-c";
    std::string script_;
    SCOPED_FD output_;

public:
    CHILD_PROCESS child;
};

// Where the kernel tells of the child's end and where it is looked for;
// started by posix_spawn and by fork.
class ChildProcessTest : public testing::TestWithParam<START_WAY> {};

TEST_P(ChildProcessTest, LeadsItsOwnGroup) {
    SCRIPT_CHILD script("echo $$ $(ps -o pgid= -p $$)", GetParam());
    std::string text;
    ASSERT_TRUE(script.collect(30, text));
    int pid = 0, group = 0;
    ASSERT_EQ(2, std::sscanf(text.c_str(), "%d %d", &pid, &group)) << text;
    EXPECT_EQ(script.child.pid(), pid);
    EXPECT_EQ(script.child.pid(), group);
    EXPECT_EQ(0, script.child.exit_status());
}

TEST_P(ChildProcessTest, CollectsOutputLargerThanThePipeAndTheExitStatus) {
    SCRIPT_CHILD script("head -c 3000000 /dev/zero | tr '\\0' x; exit 3", GetParam());
    std::string output;
    ASSERT_TRUE(script.collect(60, output));
    EXPECT_EQ(std::string(3000000, 'x'), output);
    EXPECT_EQ(3, script.child.exit_status());
}

TEST_P(ChildProcessTest, EndsWithTheChildWhileSomethingItStartedHoldsThePipe) {
    SCRIPT_CHILD script("(sleep 30 &); echo done", GetParam());
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(script.collect(60, output));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ("done\n", output);
}

TEST_P(ChildProcessTest, DeadlineLeavesTheChildRunningForItsOwnerToEnd) {
    SCRIPT_CHILD script("echo started; exec sleep 30", GetParam());
    std::string output;
    EXPECT_FALSE(script.collect(0.3, output));
    EXPECT_EQ("started\n", output);
    EXPECT_FALSE(script.child.ended());
    script.child.kill_group();
    script.child.wait();
    EXPECT_EQ(128 + SIGKILL, script.child.exit_status());
}

// Standard input from the descriptor given, or the parent's without one.
TEST_P(ChildProcessTest, ReadsStandardInputFromTheDescriptorGiven) {
    TEMP_DIR dir("child-input");
    dir.write("input", "from the file\n");
    SCOPED_FD input(::open(dir.file("input").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input.valid());
    SCRIPT_CHILD script("cat; readlink /proc/$$/fd/0", GetParam(), input.get());
    std::string output;
    ASSERT_TRUE(script.collect(30, output));
    EXPECT_EQ("from the file\n" + dir.file("input") + "\n", output);
}

// A working directory, standard error apart, and signals at their defaults
// however the parent has them.
TEST_P(ChildProcessTest, IsSetUpAsAsked) {
    TEMP_DIR dir("child-setup");
    SCOPED_FD errors(
        ::open(dir.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(errors.valid());
    CHILD_SETUP setup;
    setup.directory = dir.path().c_str();
    setup.error_fd = errors.get();
    setup.default_signals = true;
    sigset_t usr1;
    sigset_t before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr1, &before));
    struct sigaction ignore = {};
    struct sigaction old_action = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGUSR2, &ignore, &old_action));
    std::string output;
    {
        // The shell reads its own status with builtins: a program it started
        // to read it could see the shell in the middle of starting it, with
        // every signal blocked for a moment.
        SCRIPT_CHILD script(
            "pwd; echo apart >&2; while read -r key value; do case $key in "
            "SigBlk:|SigIgn:) echo \"$key $value\";; esac; done < /proc/$$/status",
            GetParam(), -1, setup);
        ASSERT_TRUE(script.collect(30, output));
    }
    (void)sigaction(SIGUSR2, &old_action, nullptr);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    unsigned long long blocked = 1;
    unsigned long long ignored = 0;
    const std::string directory = dir.path() + "\n";
    ASSERT_EQ(0u, output.find(directory)) << output;
    ASSERT_EQ(2, std::sscanf(output.c_str() + directory.size(), "SigBlk: %llx SigIgn: %llx",
                             &blocked, &ignored))
        << output;
    EXPECT_EQ(0u, blocked);
    EXPECT_EQ(0u, ignored & (1ull << (SIGUSR2 - 1))) << output;
    EXPECT_EQ("apart\n", dir.read("errors"));
}

// An owner that kills the child alone leaves what the child started running.
TEST_P(ChildProcessTest, KillsTheLeaderAloneWhenAsked) {
    std::string output;
    pid_t started = 0;
    {
        SCRIPT_CHILD script("sleep 30 & echo $!; exec sleep 30", GetParam(), -1, CHILD_SETUP(),
                            KILL_SCOPE::LEADER);
        EXPECT_FALSE(script.collect(0.5, output));
        started = std::atoi(output.c_str());
        ASSERT_GT(started, 0) << output;
        script.child.kill_leader();
        script.child.wait();
        EXPECT_EQ(SIGKILL, script.child.end_signal());
    }
    EXPECT_EQ(0, ::kill(started, 0)) << "what the child started still runs";
    (void)::kill(started, SIGKILL);
}

// A program that cannot be run is its exec's errno, and no child is left;
// without the shell, a file that is no program cannot be started.
TEST_P(ChildProcessTest, FailedStartIsTheErrnoAndNoChild) {
    TEMP_DIR dir("child-script");
    dir.write("script", "echo ran\n");
    dir.write("not-executable", "#!/bin/sh\n");
    ASSERT_EQ(0, ::chmod(dir.file("script").c_str(), 0755));
    const struct {
        std::string path;
        bool scripts_by_shell;
        int error;
    } rows[] = {{dir.file("missing"), true, ENOENT},
                {dir.file("not-executable"), true, EACCES},
                {dir.file("script"), false, ENOEXEC},
                {dir.file("script"), true, 0}};
    SCOPED_FD null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::string path = row.path;
        char* argv[] = {&path[0], nullptr};
        char* envp[] = {nullptr};
        CHILD_SETUP setup;
        setup.scripts_by_shell = row.scripts_by_shell;
        CHILD_PROCESS child(GetParam().told_of_end);
        EXPECT_EQ(row.error, child.start(path.c_str(), argv, envp, null_fd.get(), -1,
                                         started_as(GetParam(), setup)));
        if (row.error != 0) {
            EXPECT_EQ(-1, child.pid());
            EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG)) << "a child is left";
            EXPECT_EQ(ECHILD, errno);
        } else {
            child.wait();
            EXPECT_EQ(0, child.exit_status());
        }
    }
}

// A child with a death signal ends when its parent is killed; one without
// outlives it.
TEST(ChildProcessParentDeathTest, ChildEndsWithItsParentOnlyWhenAsked) {
    for (int death_signal : {SIGKILL, 0}) {
        SCOPED_TRACE(death_signal);
        int ends[2];
        ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
        SCOPED_FD report(ends[0]);
        SCOPED_FD report_write(ends[1]);
        pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            // The parent starts the sleep, tells its pid, and waits to be killed.
            char sleep_path[] = "/bin/sleep";
            char seconds[] = "60";
            char* argv[] = {sleep_path, seconds, nullptr};
            char* envp[] = {nullptr};
            CHILD_SETUP setup;
            setup.parent_death_signal = death_signal;
            CHILD_PROCESS child;
            SCOPED_FD null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
            pid_t started = child.start(sleep_path, argv, envp, null_fd.get(), -1, setup) == 0
                                ? child.pid()
                                : -1;
            ssize_t written = ::write(ends[1], &started, sizeof started);
            (void)written;
            ::pause();
            _exit(1);
        }
        report_write.reset();
        pid_t sleeper = -1;
        ASSERT_EQ(static_cast<ssize_t>(sizeof sleeper),
                  ::read(report.get(), &sleeper, sizeof sleeper));
        ASSERT_GT(sleeper, 0);
        EXPECT_EQ(sleeper, ::getpgid(sleeper)) << "the child leads a group of its own";
        ASSERT_EQ(0, ::kill(parent, SIGKILL));
        ASSERT_EQ(parent, ::waitpid(parent, nullptr, 0));
        bool ended =
            wait_until([&] { return !process_running(sleeper); }, death_signal != 0 ? 30 : 0.2);
        EXPECT_EQ(death_signal != 0, ended);
        if (!ended) (void)::kill(sleeper, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(EndTold, ChildProcessTest, testing::Values(START_WAY{true, 0}));
INSTANTIATE_TEST_SUITE_P(EndLookedFor, ChildProcessTest, testing::Values(START_WAY{false, 0}));
INSTANTIATE_TEST_SUITE_P(EndsWithItsParent, ChildProcessTest,
                         testing::Values(START_WAY{true, SIGKILL}));

}  // namespace
