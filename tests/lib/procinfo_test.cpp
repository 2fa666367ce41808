// Tests of the process-table snapshot, process-tree accounting and the
// signalling of processes and descendants: on a made-up process table, and
// on real trees of busy child processes.
#include "lib/procinfo.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/diag_child.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// Clock ticks per second, used in both directions: to turn a fake process's seconds into stat
// ticks, and to turn the code's seconds back into ticks for comparison with /proc.
const double HZ = static_cast<double>(sysconf(_SC_CLK_TCK));

// Filled by position in the tests, so the field order matters: {12, 10, "child two", 2, 300, 0} is
// pid 12, a child of 10, with 2 s of CPU time, 300 bytes of address space and nice 0.
struct FAKE_PROC {
    int pid;
    int ppid;
    const char* name;
    double cpu_seconds;  // split evenly between user and system ticks
    unsigned long vsize;
    long nice;
};

// User time gets half of the ticks and system time the remainder, so an odd count loses nothing:
// at 100 ticks a second, 0.25 s is 25 ticks, written as 12 and 13. The other fields are fixed
// filler that keeps the values in the columns of a real stat line.
std::string stat_line(const FAKE_PROC& p) {
    const long long ticks = std::llround(p.cpu_seconds * HZ);
    std::ostringstream s;
    s << p.pid << " (" << p.name << ") S " << p.ppid << " 1 1 0 -1 4194304 100 0 7 0 " << ticks / 2
      << " " << ticks - ticks / 2 << " 0 0 20 " << p.nice << " 1 0 500 " << p.vsize
      << " 25 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    return s.str();
}

// A process table laid out like /proc in a temporary directory.
class FAKE_PROC_ROOT {
public:
    void add(const FAKE_PROC& p) { add_raw(std::to_string(p.pid), stat_line(p)); }
    // The directory has to be made before the stat file can be written into it. Both arguments are
    // free text, so that entries which are no process, or cannot be parsed, can be added too.
    void add_raw(const std::string& entry, const std::string& stat) {
        mkdir(dir_.file(entry).c_str(), 0700);
        dir_.write(entry + "/stat", stat);
    }
    // An entry without a stat file.
    void add_dir(const std::string& entry) { mkdir(dir_.file(entry).c_str(), 0700); }
    const char* path() const { return dir_.path().c_str(); }

private:
    TEMP_DIR dir_;
};

// The visited marks are cleared first because procinfo_app leaves them on the entries it has
// counted; this way one snapshot can serve several calls. Only the pid of `total` is set
// beforehand, and the sums start from the record's defaults.
double tree_cpu(PROC_MAP& pm, int pid, const std::vector<int>* others = nullptr) {
    for (auto& entry : pm) entry.second.visited = false;
    PROCINFO total;
    total.pid = pid;
    procinfo_app(total, others, pm, nullptr);
    return total.user_cpu + total.system_cpu;
}

// The name holds a space and parentheses, so it ends only at the last ')' of the line. The
// neighbouring numbers differ, so a reader that is off by one column fails: 12 page-ins stand
// between 0 and 0, and the times 150 and 50 are followed by the children's 3 and 4, which must not
// be added. The resident size is given in pages, the virtual size in bytes.
TEST(ProcStatTest, ParsesTheFieldsOfAStatLine) {
    PROCINFO p;
    ASSERT_TRUE(parse_proc_stat(
        "4242 (my (odd) name) R 17 4242 4242 0 -1 4194560 900 0 12 0 150 50 3 4 39 19 3 0 "
        "1234 987654 321 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n",
        p));
    EXPECT_EQ(p.pid, 4242);
    EXPECT_EQ(p.ppid, 17);
    EXPECT_EQ(p.exe_name, "my (odd) name");
    EXPECT_EQ(p.pageins, 12u);
    EXPECT_DOUBLE_EQ(p.user_cpu, 150 / HZ);
    EXPECT_DOUBLE_EQ(p.system_cpu, 50 / HZ);
    EXPECT_DOUBLE_EQ(p.vsz_bytes, 987654);
    EXPECT_DOUBLE_EQ(p.rss_bytes, 321.0 * static_cast<double>(sysconf(_SC_PAGESIZE)));
    EXPECT_TRUE(p.low_priority);
}

// Only nice 19 counts as low priority; 18 is the nearest value that does not.
TEST(ProcStatTest, PriorityAndMalformedLines) {
    const struct {
        long nice;
        bool low;
    } priorities[] = {{19, true}, {18, false}, {0, false}, {-5, false}};
    for (const auto& c : priorities) {
        PROCINFO p;
        ASSERT_TRUE(parse_proc_stat(stat_line({5, 1, "x", 0, 0, c.nice}).c_str(), p)) << c.nice;
        EXPECT_EQ(p.low_priority, c.low) << "nice " << c.nice;
    }
    // In order: no text, no name, a name that is not closed, a pid that is no number, too few
    // fields, and pid 0. The last line has its fields up to the resident size, so the pid is what
    // must get it refused.
    const char* malformed[] = {"",
                               "123",
                               "123 (name",
                               "abc (x) S 1 1 1",
                               "123 (x) S 1 2 3",
                               "0 (x) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 1 1"};
    for (const char* text : malformed) {
        PROCINFO p;
        EXPECT_FALSE(parse_proc_stat(text, p)) << "'" << text << "'";
    }
}

// The made-up tree is 1 -> {10, 20, 21, 22, this test}, 10 -> {11, 12} and 12 -> {13}. The CPU
// seconds and sizes differ between the processes that matter, so a wrong total shows which one was
// missed or counted twice.
class ProcTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process 12 is added ahead of 11, while the tests expect the child list of 10 in
        // ascending order.
        root_.add({1, 0, "init", 0.5, 10, 0});
        root_.add({10, 1, "VBoxHeadless", 1, 100, 0});
        root_.add({12, 10, "child two", 2, 300, 0});
        root_.add({11, 10, "Ganto-client", 4, 50, 0});
        root_.add({13, 12, "grandchild", 3, 200, 0});
        root_.add({20, 1, "VBoxSVC", 7, 70, 0});
        root_.add({21, 1, "editor", 8, 80, 0});
        root_.add({22, 1, "idle", 0.25, 5, 19});
        // The entry under the test's own pid has a name without "ganto" in it, so it can be
        // recognised as a client process only by its pid.
        root_.add({static_cast<int>(getpid()), 1, "tester", 0, 1, 0});
        root_.add_dir("self");
        // This entry does have a stat file, but its name is not a number.
        root_.add_raw("net", "not a process\n");
        root_.add_raw("30", "garbage\n");
        root_.add_dir("31");  // ended before its stat was read
        // The unusable entries above are passed over and do not make the snapshot fail.
        ASSERT_EQ(procinfo_setup_from(root_.path(), pm_), 0);
    }

    FAKE_PROC_ROOT root_;
    PROC_MAP pm_;
};

// The keys are compared before any lookup, since pm_[pid] would itself add an entry for a missing
// pid. The expected list is sorted because the test's own pid can fall anywhere in it.
TEST_F(ProcTableTest, SnapshotHoldsTheReadableProcessesWithTheirChildren) {
    std::vector<int> pids;
    for (const auto& entry : pm_) pids.push_back(entry.first);
    std::vector<int> expected = {1, 10, 11, 12, 13, 20, 21, 22, static_cast<int>(getpid())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
    EXPECT_EQ(pm_[10].child_pids, (std::vector<int>{11, 12}));
    EXPECT_EQ(pm_[12].child_pids, (std::vector<int>{13}));
    EXPECT_EQ(pm_[12].exe_name, "child two");
    EXPECT_TRUE(pm_[11].is_client_process);  // "ganto" in any letter case
    EXPECT_TRUE(pm_[getpid()].is_client_process);
    EXPECT_FALSE(pm_[12].is_client_process);
}

// The total includes the process itself: for 10 it is 1 + 4 + 2 + 3 = 10, for 12 it is 2 + 3 = 5.
// From 1 the whole table adds up to 25.75, and pid 99, which is not in the table, gives 0.
TEST_F(ProcTableTest, TreeCpuTimeCountsEachDescendantOnce) {
    const struct {
        int pid;
        double cpu;
    } cases[] = {{10, 10}, {12, 5}, {13, 3}, {1, 25.75}, {99, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(tree_cpu(pm_, c.pid), c.cpu) << "pid " << c.pid;
    }
    // Process 13 is reached through 12 and is listed as well, yet its 3 s are counted once.
    // Process 21 lies outside the tree of 12, so its 8 s are added to the 5 s there.
    const std::vector<int> descendant_listed = {13};
    EXPECT_DOUBLE_EQ(tree_cpu(pm_, 10, &descendant_listed), 10);
    const std::vector<int> other_tree = {21};
    EXPECT_DOUBLE_EQ(tree_cpu(pm_, 12, &other_tree), 13);
}

// Within the tree of 10 the largest size counts, 300 of {100, 50, 300, 200}; the listed process 21
// adds its 80. Process 1 matches the given program name, which marks it as a client process
// without making it part of the total.
TEST_F(ProcTableTest, MemoryOfDescendantsIsAMaximumOfListedProcessesASum) {
    for (auto& entry : pm_) entry.second.visited = false;
    PROCINFO total;
    total.pid = 10;
    const std::vector<int> others = {21};
    procinfo_app(total, &others, pm_, "init");
    EXPECT_DOUBLE_EQ(total.vsz_bytes, 300 + 80);
    EXPECT_TRUE(pm_[13].is_client_process);
    EXPECT_TRUE(pm_[13].visited);
    EXPECT_TRUE(pm_[21].is_client_process);
    EXPECT_TRUE(pm_[1].is_client_process);  // the graphics program's name
    EXPECT_FALSE(pm_[1].visited);
    EXPECT_FALSE(pm_[20].visited);

    // This relies on the marks that the procinfo_app call above left in the table. Process 1 was
    // marked as a client there, so its 0.5 s are missing here, and the test's own entry has no CPU
    // time; what remains is the 0.25 s of 22.
    PROCINFO rest;
    procinfo_non_ganto(rest, pm_);
    EXPECT_DOUBLE_EQ(rest.user_cpu + rest.system_cpu, 0.25);  // "idle"; VBoxSVC is left out
    EXPECT_TRUE(pm_[22].low_priority);
}

// Processes 40 and 41 name each other as parent, so the walk has to stop at a process it has
// already visited: 1 + 2 = 3.
TEST(ProcTableEdgeTest, CyclesEmptyAndMissingTables) {
    FAKE_PROC_ROOT cycle;
    cycle.add({40, 41, "a", 1, 0, 0});
    cycle.add({41, 40, "b", 2, 0, 0});
    PROC_MAP pm;
    ASSERT_EQ(procinfo_setup_from(cycle.path(), pm), 0);
    EXPECT_DOUBLE_EQ(tree_cpu(pm, 40), 3);

    FAKE_PROC_ROOT empty;
    empty.add_dir("self");
    // The map still holds 40 and 41 from the snapshot before, so finding it empty afterwards shows
    // that a failed setup drops the old entries.
    EXPECT_EQ(procinfo_setup_from(empty.path(), pm), ERR_FGETS);
    EXPECT_TRUE(pm.empty());
    EXPECT_EQ(procinfo_setup_from("/nonexistent/proc", pm), ERR_FOPEN);
}

// Real time, generously, for a busy process to be seen working or stopped.
constexpr double PROCESS_WAIT = 20;

// The state letter and CPU ticks of a process, read from /proc directly;
// state '?' when the process is gone.
struct STAT_VIEW {
    char state = '?';
    long long ticks = 0;
};

// Splitting starts after the last ')', because the name may contain spaces. The state is then
// f[0], which puts the user and system ticks at f[11] and f[12]. A missing process gives empty
// text and so the default '?'.
STAT_VIEW view_of(int pid) {
    STAT_VIEW v;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return v;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    if (f.size() < 13) return v;
    v.state = f[0][0];
    v.ticks = std::stoll(f[11]) + std::stoll(f[12]);
    return v;
}

// The volatile counter gives the loop a side effect, which keeps the compiler from assuming that
// it ends or removing it.
[[noreturn]] void spin_forever() {
    for (volatile unsigned long i = 0;; i = i + 1) {}
}

// In the top process of a chain: the top, middle and bottom processes each
// write "depth pid" on a line of standard output; the top and middle ones
// fork the next, and all three spin.
[[noreturn]] void busy_chain() {
    for (int depth = 0; depth < 3; ++depth) {
        // dprintf writes straight to the descriptor, so no buffered text is copied into the child
        // by the fork that follows.
        if (dprintf(STDOUT_FILENO, "%d %d\n", depth, static_cast<int>(getpid())) < 0) _exit(1);
        // The parent leaves the loop to spin, while the child goes on with the next depth. A
        // failed fork also breaks out; the chain then stays short and SetUp times out waiting for
        // three lines.
        if (depth < 2 && fork() != 0) break;
    }
    spin_forever();
}

// A chain of three busy processes: top (our child) -> middle -> bottom. The
// test process is made a subreaper so that it can reap all three.
class BusyTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        CHILD_SPEC spec;
        spec.body = []() -> int { busy_chain(); };
        ASSERT_TRUE(top_.start(spec, dir_.file("members")));
        // The predicate also fills pids_, so the members are known once this wait succeeds.
        ASSERT_TRUE(wait_until([this] { return all_members_known(); }, PROCESS_WAIT))
            << dir_.read("members");
    }
    void TearDown() override {
        for (int pid : pids_) {
            // Zero marks a member that is unknown or already reaped. It has to be skipped, since
            // kill with pid 0 would signal the test's own process group.
            if (pid > 0) kill(pid, SIGKILL);
        }
        top_.stop();
        // The middle and bottom ones are the subreaper's once the top has gone.
        for (int pid : {pids_[1], pids_[2]}) {
            if (pid > 0) (void)retry_on_eintr([pid] { return waitpid(pid, nullptr, 0); });
        }
    }
    // Each poll reads the file from the start and counts afresh, storing the pids by depth as a
    // side effect.
    bool all_members_known() {
        std::istringstream lines(dir_.read("members"));
        int depth = 0, pid = 0, known = 0;
        while (lines >> depth >> pid) {
            if (depth < 0 || depth > 2) return false;
            pids_[depth] = pid;
            ++known;
        }
        return known == 3;
    }
    // Each member first collects at least 3 ticks, so that one left out of a sum is noticed.
    // Stopping them freezes the counts; the wait for 'T' is needed because kill returns before the
    // process has necessarily stopped.
    void stop_all_after_some_work() {
        for (int pid : pids_) {
            ASSERT_TRUE(wait_until([pid] { return view_of(pid).ticks >= 3; }, PROCESS_WAIT)) << pid;
        }
        for (int pid : pids_) kill(pid, SIGSTOP);
        for (int pid : pids_) {
            ASSERT_TRUE(wait_until([pid] { return view_of(pid).state == 'T'; }, PROCESS_WAIT))
                << pid;
        }
    }
    bool all_in_state(char state) const {
        for (int pid : pids_) {
            if (view_of(pid).state != state) return false;
        }
        return true;
    }
    // The raw wait status of each member once it has ended.
    std::vector<int> reap_all() {
        // The order is needed: a member becomes a child of the test process, and can be waited
        // for, only after its own parent has ended. So top comes first, then middle, then bottom.
        CHILD_RESULT top = top_.finish(PROCESS_WAIT);
        EXPECT_FALSE(top.timed_out);
        std::vector<int> statuses = {top.wait_status};
        for (int pid : {pids_[1], pids_[2]}) {
            int status = 0;
            EXPECT_EQ(retry_on_eintr([&] { return waitpid(pid, &status, 0); }), pid);
            statuses.push_back(status);
        }
        // TearDown skips zeros, so ids that are free for reuse are not signalled.
        pids_[0] = pids_[1] = pids_[2] = 0;
        return statuses;
    }

    TEMP_DIR dir_;
    BACKGROUND_CHILD top_;
    int pids_[3] = {0, 0, 0};  // top, middle, bottom
};

// All three are stopped, so readings taken one after another agree. Multiplying by HZ and rounding
// recovers whole ticks: with 5, 4 and 3 ticks the results are 12 from the top, 7 from the middle
// and 3 for the bottom alone.
TEST_F(BusyTreeTest, TreeCpuTimeIsTheSumOfItsMembersToTheTick) {
    stop_all_after_some_work();
    const long long top = view_of(pids_[0]).ticks;
    const long long middle = view_of(pids_[1]).ticks;
    const long long bottom = view_of(pids_[2]).ticks;
    EXPECT_EQ(std::llround(process_tree_cpu_time(pids_[0]) * HZ), top + middle + bottom);
    EXPECT_EQ(std::llround(process_tree_cpu_time(pids_[1]) * HZ), middle + bottom);
    EXPECT_EQ(std::llround(linux_cpu_time(pids_[2]) * HZ), bottom);
}

TEST_F(BusyTreeTest, DescendantsAreFoundDepthFirst) {
    // The stale entry shows that the list is replaced, not appended to. The starting process
    // itself is not listed.
    std::vector<int> found = {12345};
    get_descendants(pids_[0], found);
    EXPECT_EQ(found, (std::vector<int>{pids_[1], pids_[2]}));
    get_descendants(static_cast<int>(getpid()), found);
    EXPECT_EQ(found, (std::vector<int>{pids_[0], pids_[1], pids_[2]}));
}

// The first two calls take no pid and act on the descendants of the calling process. The last call
// stops the bottom one alone, so its parent must still be running.
TEST_F(BusyTreeTest, SuspendAndResumeDescendants) {
    suspend_or_resume_descendants(false);
    EXPECT_TRUE(wait_until([this] { return all_in_state('T'); }, PROCESS_WAIT));
    suspend_or_resume_descendants(true);
    EXPECT_TRUE(wait_until([this] { return all_in_state('R'); }, PROCESS_WAIT));
    suspend_or_resume_process(pids_[2], false);
    EXPECT_TRUE(wait_until([this] { return view_of(pids_[2]).state == 'T'; }, PROCESS_WAIT));
    EXPECT_EQ(view_of(pids_[1]).state, 'R');
}

// The argument 0 stands for no particular child, and SIGTERM then reaches every member. They keep
// its default action, so each wait status must name that signal.
TEST_F(BusyTreeTest, KillDescendantsWithoutAChildTerminatesTheWholeTree) {
    kill_descendants(0);
    for (int status : reap_all()) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << describe_wait_status(status);
    }
}

TEST_F(BusyTreeTest, ProcessExistsRunsAndKillProgram) {
    EXPECT_TRUE(process_exists(pids_[1]));
    // Process 1 normally belongs to root, so it must be reported as existing even where the test
    // may not signal it.
    EXPECT_TRUE(process_exists(1));
    EXPECT_TRUE(process_exists(static_cast<int>(getpid())));
    // Ids that name a group or every process are refused, not signalled.
    for (int pid : {0, -1, -pids_[0]}) {
        EXPECT_EQ(kill_program(pid), ERR_KILL) << pid;
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
    EXPECT_EQ(view_of(pids_[0]).state, 'R');
    EXPECT_TRUE(process_running(pids_[0]));

    EXPECT_EQ(kill_program(pids_[0]), 0);
    // Ended, and not collected yet: it exists, but no longer runs.
    ASSERT_TRUE(wait_until([&] { return view_of(pids_[0]).state == 'Z'; }, PROCESS_WAIT));
    EXPECT_TRUE(process_exists(pids_[0]));
    EXPECT_FALSE(process_running(pids_[0]));
    // Collecting the exit status removes the process entry, after which the same pid neither
    // exists nor can be killed.
    CHILD_RESULT top = top_.finish(PROCESS_WAIT);
    EXPECT_EQ(top.signal_number(), SIGKILL) << top.describe();
    EXPECT_FALSE(process_exists(pids_[0]));
    EXPECT_EQ(kill_program(pids_[0]), ERR_KILL);
    // The top one is already reaped, so TearDown must not signal its pid.
    pids_[0] = 0;
}

// A child that waits for signals, ignoring SIGTERM when `ignore_term` is
// set; it has said so on its standard output once it is ready.
void start_waiting_child(BACKGROUND_CHILD& child, const TEMP_DIR& dir, bool ignore_term) {
    CHILD_SPEC spec;
    spec.body = [ignore_term]() -> int {
        // The signal is ignored before "ready" is written, so a SIGTERM sent after the caller has
        // seen the word cannot come too early.
        if (ignore_term) signal(SIGTERM, SIG_IGN);
        if (write(STDOUT_FILENO, "ready", 5) != 5) _exit(1);
        for (;;) pause();
    };
    ASSERT_TRUE(child.start(spec, dir.file("out")));
    ASSERT_TRUE(wait_until([&] { return dir.read("out") == "ready"; }, PROCESS_WAIT));
}

// The child is real but the clock is fake: ten sleeps of one second are recorded without taking
// that time. The child ignores SIGTERM and must still be there afterwards.
TEST(KillDescendantsTest, WaitsTenSecondsAtMostForAChildThatStays) {
    TEMP_DIR dir;
    BACKGROUND_CHILD child;
    start_waiting_child(child, dir, true);
    FAKE_CLOCK clock;
    {
        SCOPED_CLOCK use(clock);
        kill_descendants(child.pid());
    }
    EXPECT_EQ(clock.sleeps(), std::vector<double>(10, 1.0));
    EXPECT_TRUE(process_exists(child.pid()));
}

TEST(KillDescendantsTest, ChildThatEndsIsTerminated) {
    TEMP_DIR dir;
    BACKGROUND_CHILD child;
    start_waiting_child(child, dir, false);
    const pid_t pid = child.pid();
    FAKE_CLOCK clock;
    {
        // The fake clock is installed for this call only; finish below needs real time for the
        // child to end.
        SCOPED_CLOCK use(clock);
        kill_descendants(pid);
    }
    // Either the wait inside already reaped it, or it ends by SIGTERM.
    CHILD_RESULT ended = child.finish(PROCESS_WAIT);
    // If kill_descendants collected the child, its status is gone and there is no signal left to
    // check.
    if (!ended.reaped_elsewhere) {
        EXPECT_EQ(ended.signal_number(), SIGTERM) << ended.describe();
    }
    EXPECT_FALSE(process_exists(pid));
}

TEST(ProcProgramTest, RunProgramAndItsExitStatus) {
    char true_path[] = "/bin/sh";
    char arg_c[] = "-c";
    char script[] = "exit 3";
    char* argv[] = {true_path, arg_c, script, nullptr};
    int pid = 0;
    // The count of 3 leaves out the closing null pointer. The strings are writable arrays because
    // argv holds plain char pointers.
    ASSERT_EQ(run_program(nullptr, true_path, 3, argv, 0, pid), 0);
    int status = get_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << describe_wait_status(status);

    char missing[] = "/nonexistent/program";
    char* missing_argv[] = {missing, nullptr};
    // Starting a missing program still returns 0; the failure appears only as the child's exit
    // code, ENOENT.
    ASSERT_EQ(run_program(nullptr, missing, 1, missing_argv, 0, pid), 0);
    status = get_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ENOENT) << describe_wait_status(status);
    // The status was collected by the call before, so asking again finds no ended child.
    EXPECT_EQ(get_exit_status(pid), ERR_NOT_EXITED);
}

TEST(ProcProgramTest, ClientMutexHeldElsewhereTimesOut) {
    TEMP_DIR dir;
    ASSERT_EQ(wait_client_mutex(dir.path().c_str(), 0), 0);
    const std::string path = dir.path();
    // This process holds the mutex, so the attempt has to come from another one. The result
    // travels back as its exit code: 0 only if the wait gave up with ERR_ALREADY_RUNNING after
    // five sleeps, one for each second allowed.
    CHILD_RESULT r = diag_run_child("", [&path] {
        FAKE_CLOCK clock;
        SCOPED_CLOCK use(clock);
        const int rc = wait_client_mutex(path.c_str(), 5);
        return rc == ERR_ALREADY_RUNNING && clock.sleeps().size() == 5 ? 0 : 1;
    });
    EXPECT_TRUE(r.exit_code() == 0) << r.describe();
}

TEST(ProcProgramTest, OwnCpuTime) {
    // Starting at -1 makes the check below fail if the call leaves the value untouched.
    double cpu = -1;
    ASSERT_EQ(ganto_calling_thread_cpu_time(cpu), 0);
    EXPECT_GE(cpu, 0);
    // A pid that cannot belong to a process gives zero time.
    EXPECT_EQ(linux_cpu_time(-5), 0);
}

}  // namespace
