// Runtime start-up, standalone mode, the exit files and the slot lock.
#include "api/ganto_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/runtime_fixture.h"

namespace {

using namespace ganto_runtime;

// Runs `body` in a forked child and returns its exit status (-1 if it did
// not exit).
int exit_status_in_child(const std::function<int()>& body) {
    // Assertion failures recorded in the child stay in its own memory, so a body reports through
    // its return value instead. The callers below use separate codes for this: 90 when stderr
    // could not be redirected, 91 or 92 when the run took a path it should not have.
    CHILD_SPEC spec;
    spec.body = body;
    return run_child(spec).exit_code();
}

// Empty on purpose: the helpers used below come from the base and the support headers, and the
// subclass gives these tests a suite name of their own.
class GantoApiTest : public RuntimeTest {};

// The time is read back out of the prefix and printed again, so the test never depends on which
// second it runs in. The final comparison checks what sscanf lets through: a prefix starting
// "7:05:09" still yields four fields but differs from the padded "07:05:09", and sscanf also
// returns 4 when the last colon is missing.
TEST(MsgPrefix, TimeAndProcessId) {
    char buf[64];
    std::string prefix = ganto_msg_prefix(buf, sizeof(buf));
    int h = -1, m = -1, s = -1, pid = -1;
    ASSERT_EQ(std::sscanf(prefix.c_str(), "%2d:%2d:%2d (%d):", &h, &m, &s, &pid), 4) << prefix;
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%02d:%02d:%02d (%d):", h, m, s, int(getpid()));
    EXPECT_EQ(prefix, expected);
}

TEST(MsgPrefix, BoundedAndTerminated) {
    // Five x's and a terminator, while the call is told it has only 4 bytes. It may write three
    // characters and a terminator at index 3, so the x at index 4 shows whether it wrote past its
    // limit.
    char buf[6] = "xxxxx";
    ganto_msg_prefix(buf, 4);
    EXPECT_EQ(std::string(buf).size(), 3u);
    EXPECT_EQ(buf[4], 'x');
}

TEST_F(GantoApiTest, TemporaryExitFiles) {
    // The notice line depends on a reason being given: the last row asks for a notice with a null
    // reason and still gets the delay line alone.
    const struct {
        int delay;
        const char* reason;
        bool notice;
        const char* expected;
    } cases[] = {
        {86400, "VM job unmanageable, restarting later.", false,
         "86400\nVM job unmanageable, restarting later.\n"},
        {86400, "VM job unmanageable, restarting later.", true,
         "86400\nVM job unmanageable, restarting later.\nnotice\n"},
        {600, nullptr, true, "600\n"},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // The exit is recorded here instead of ending the process, which is why the call comes
        // back with 0. The count runs on from row to row, so each row checks for a rise of one.
        int before = exit_count();
        EXPECT_EQ(ganto_temporary_exit(cases[i].delay, cases[i].reason, cases[i].notice), 0);
        EXPECT_EQ(slot_.read_if_present("ganto_temporary_exit").value_or("<none>"),
                  cases[i].expected)
            << "row " << i;
        EXPECT_EQ(exit_count(), before + 1) << "row " << i;
        EXPECT_EQ(exit_status(), 0) << "row " << i;
    }
}

// The file is written beside "ganto_temporary_exit" and renamed over it; when
// either step is refused the call returns, the process goes on and no exit
// file (empty or otherwise) is left.
TEST_F(GantoApiTest, TemporaryExitWithoutItsFileReturnsAndStays) {
    // Must outlive the table, because the second row keeps only the pointer from c_str(). The
    // process id in it has to match the name the runtime builds for its own file.
    const std::string temp_name = "ganto_temporary_exit." + std::to_string(getpid()) + ".new";
    const struct {
        const char* blocked;  // a directory made under this name
        int expected;
    } cases[] = {
        {"ganto_temporary_exit", ERR_FOPEN},  // the rename is refused
        {temp_name.c_str(), ERR_FOPEN},       // the file beside it cannot be created
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // A directory blocks both steps whatever the user's rights: a regular file cannot be
        // renamed over it, and it cannot be opened for writing.
        ASSERT_EQ(mkdir(cases[i].blocked, 0755), 0) << "row " << i;
        EXPECT_EQ(ganto_temporary_exit(600, "x", false), cases[i].expected) << "row " << i;
        EXPECT_EQ(exit_count(), 0) << "row " << i;
        EXPECT_FALSE(is_file("ganto_temporary_exit")) << "row " << i;
        // Each row looks at the name that is not blocked. Row 0 checks that the half-way file was
        // removed after the failed rename, row 1 that nothing turned up under the final name.
        EXPECT_FALSE(
            ganto_file_or_symlink_exists(i == 0 ? temp_name.c_str() : "ganto_temporary_exit"))
            << "row " << i;
        // Row 1 needs the final name free again, otherwise the directory from row 0 would still be
        // in the way.
        ASSERT_EQ(rmdir(cases[i].blocked), 0) << "row " << i;
    }
}

// A job process that waited for the lock in vain leaves its temporary exit in
// the slot; the job holding the lock ends with exactly its own exit file,
// while a process without the lock touches no other exit file.
TEST_F(GantoApiTest, FinalExitLeavesOnlyItsOwnExitFile) {
    FAKE_CLOCK clock;
    SCOPED_CLOCK use(clock);
    const char* const LOSER_EXIT = "600\nWaiting to acquire lock\n";
    // With the lock held, the planted file goes whatever the ending. Status 194 therefore leaves
    // nothing at all: the old temporary exit is removed and a non-zero status writes no marker. In
    // the last row, without the lock, the other process's marker stays and the new temporary exit
    // joins it.
    const struct {
        int owns_slot;
        const char* planted;   // exit file left by another process
        int finish_status;     // -1: a temporary exit instead
        const char* expected;  // exit files afterwards
    } cases[] = {
        {1, "ganto_temporary_exit", 0, "ganto_finish_called"},
        {1, "ganto_temporary_exit", 194, ""},
        {1, "ganto_finish_called", -1, "ganto_temporary_exit"},
        {0, "ganto_temporary_exit", 0, "ganto_temporary_exit"},
        {0, "ganto_finish_called", -1, "ganto_finish_called ganto_temporary_exit"},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runtime_state();
        (void)ganto_delete_file("ganto_finish_called");
        (void)ganto_delete_file("ganto_temporary_exit");
        // A finish marker is planted empty, the same form ganto_finish(0) leaves; a temporary exit
        // gets the text of a process that gave up waiting.
        slot_.write(cases[i].planted,
                    std::string(cases[i].planted) == "ganto_finish_called" ? "" : LOSER_EXIT);
        GANTO_OPTIONS opts = runtime_wrapper_options();
        opts.owns_slot = cases[i].owns_slot;
        // The captured text is thrown away; capturing only keeps the expected messages out of the
        // test output.
        testing::internal::CaptureStderr();
        ASSERT_EQ(start(opts), 0) << "row " << i;
        if (cases[i].finish_status >= 0) {
            ganto_finish(cases[i].finish_status);
        } else {
            EXPECT_EQ(ganto_temporary_exit(86400, nullptr, false), 0) << "row " << i;
        }
        testing::internal::GetCapturedStderr();
        std::string left;
        // The fixed order of the names makes the joined string comparable with the table, where
        // the marker comes first.
        for (const char* name : {"ganto_finish_called", "ganto_temporary_exit"}) {
            if (slot_.exists(name)) left += std::string(left.empty() ? "" : " ") + name;
        }
        EXPECT_EQ(left, cases[i].expected) << "row " << i;
        // The presence check above does not look inside the file, so the content is compared too:
        // a null reason must leave just the delay line.
        if (cases[i].finish_status < 0) {
            EXPECT_EQ(slot_.read_if_present("ganto_temporary_exit").value_or("<none>"), "86400\n")
                << "row " << i;
        }
    }
}

TEST_F(GantoApiTest, FinishWithSuccessLeavesMarkerAndReleasesLock) {
    FAKE_CLOCK clock;
    SCOPED_CLOCK use(clock);
    ASSERT_EQ(start(runtime_wrapper_options()), 0);
    EXPECT_TRUE(slot_.exists("ganto_lockfile"));
    testing::internal::CaptureStderr();
    ganto_finish(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" called ganto_finish(0)\n"), std::string::npos) << err;
    EXPECT_EQ(slot_.read_if_present("ganto_finish_called").value_or("<none>"), "");
    EXPECT_FALSE(slot_.exists("ganto_lockfile"));
    EXPECT_EQ(exit_status(), 0);
    // The whole list is compared, so start-up and finish together may sleep exactly once, for 2
    // seconds. The fake clock records the sleep, so no real time is spent.
    EXPECT_EQ(clock.sleeps(), std::vector<double>{2});
    EXPECT_TRUE(timer.disabled);
    // The test reports no progress itself, so the 1 comes from finishing with status 0.
    EXPECT_EQ(ganto_get_fraction_done(), 1);
}

TEST_F(GantoApiTest, FinishMarkerOnlyForStatusZeroInOwnedSlot) {
    FAKE_CLOCK clock;
    SCOPED_CLOCK use(clock);
    // The first two rows fail on the status and the third on the slot not being owned; only the
    // last row meets both conditions.
    const struct {
        int owns_slot;
        int status;
        bool marker;
    } cases[] = {{1, 194, false}, {1, ERR_FOPEN, false}, {0, 0, false}, {1, 0, true}};
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runtime_state();
        // Clears any marker from before, so that its presence afterwards can only be the work of
        // this row's ganto_finish.
        ganto_delete_file("ganto_finish_called");
        GANTO_OPTIONS opts = runtime_wrapper_options();
        opts.owns_slot = cases[i].owns_slot;
        ASSERT_EQ(start(opts), 0) << "row " << i;
        testing::internal::CaptureStderr();
        ganto_finish(cases[i].status);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(slot_.exists("ganto_finish_called"), cases[i].marker) << "row " << i;
        EXPECT_EQ(exit_status(), cases[i].status) << "row " << i;
    }
}

// No init_data.xml is written before the start, and its absence alone selects standalone mode. The
// values checked are those in force before any progress is reported: a checkpoint period of 300
// and a fraction done of -1.
TEST_F(GantoApiTest, WithoutInitDataTheJobRunsStandalone) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(runtime_wrapper_options()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ganto_is_standalone());
    EXPECT_EQ(options.watch_client, 0);
    EXPECT_EQ(options.accept_control, 1);
    EXPECT_EQ(checkpoint.time_until_checkpoint, 300);
    EXPECT_EQ(progress.fraction_done, -1);
}

// An init data file that is there but cannot be read is no standalone run
// (which would name the machine as every other slot's and ignore the client):
// the job leaves with a temporary exit naming the file.
TEST_F(GantoApiTest, InitDataThatCannotBeParsedIsATemporaryExit) {
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"cut short", [this] { slot_.write("init_data.xml", "<app_init_data>\n<slot>3</sl"); }},
        {"without its root", [this] { slot_.write("init_data.xml", "<other/>\n"); }},
        {"empty", [this] { slot_.write("init_data.xml", ""); }},
        {"a directory", [] { ASSERT_EQ(mkdir("init_data.xml", 0755), 0); }},
        {"a dangling link", [] { ASSERT_EQ(symlink("missing.xml", "init_data.xml"), 0); }},
        {"a result name too long to read whole",
         [this] {
             // The document is complete and properly closed, so only the 5000-character name can
             // make it fail. A name cut to fit would otherwise pass for a real one.
             slot_.write("init_data.xml", "<app_init_data>\n<result_name>" +
                                              std::string(5000, 'r') +
                                              "</result_name>\n</app_init_data>\n");
         }},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runtime_state();
        // The exit finished the diagnostics; keep stderr on the runner.
        if (!diagnostics_is_initialized()) (void)diagnostics_init(0, "stdout", "stderr");
        (void)ganto_delete_file("ganto_temporary_exit");
        // An ASSERT inside a plant function returns from that function only; the failure is
        // recorded, but the row still runs on.
        cases[i].plant();
        int exits_before = exit_count();
        testing::internal::CaptureStderr();
        // As the recorded exit does not end the process, start comes back, and it must then report
        // failure so that the caller does not carry on with the job.
        EXPECT_NE(start(runtime_wrapper_options()), 0) << cases[i].what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit_count(), exits_before + 1) << cases[i].what;
        // The status is 0 even though start-up failed: the temporary exit is told by its file, not
        // by the process status.
        EXPECT_EQ(exit_status(), 0) << cases[i].what;
        EXPECT_EQ(slot_.read_if_present("ganto_temporary_exit").value_or("<none>"),
                  "600\nCan't parse init_data.xml\n")
            << cases[i].what;
        EXPECT_NE(err.find("Can't read init_data.xml ("), std::string::npos) << err;
        // The lock must be given up on this path as well, so that the restarted job can take the
        // slot.
        EXPECT_FALSE(slot_.exists("ganto_lockfile")) << cases[i].what;
        (void)rmdir("init_data.xml");
        (void)unlink("init_data.xml");
    }
}

// The init data is readable here but no RUNTIME_TEST_CLIENT has been created, so attaching to
// shared memory fails. Unlike an unreadable file, this does not end the job: it goes on standalone
// after a message.
TEST_F(GantoApiTest, WithoutSharedMemoryTheJobRunsStandalone) {
    slot_.write("init_data.xml", runtime_init_data());
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(runtime_wrapper_options()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ganto_is_standalone());
    EXPECT_EQ(options.watch_client, 0);
    EXPECT_NE(err.find("Can't set up shared mem: -1."), std::string::npos) << err;
}

TEST_F(GantoApiTest, AttachedJobTakesCountersFromInitData) {
    // Has to exist before start, which otherwise falls back to standalone mode as in the test
    // above.
    RUNTIME_TEST_CLIENT client;
    slot_.write("init_data.xml", runtime_init_data("<wu_cpu_time>123.5</wu_cpu_time>\n"));
    // All three flags are set before start-up so the checks at the end can tell a cleared flag
    // from one that was never raised.
    ganto_test_seam::publish(&RUNTIME_STATUS::suspended, 1);
    ganto_test_seam::publish(&RUNTIME_STATUS::quit_requested, 1);
    ganto_test_seam::publish(&RUNTIME_STATUS::reread_requested, 1);
    ASSERT_EQ(start(runtime_wrapper_options()), 0);
    EXPECT_FALSE(ganto_is_standalone());
    EXPECT_EQ(options.watch_client, 1);
    EXPECT_EQ(checkpoint.initial_wu_cpu_time, 123.5);
    EXPECT_EQ(checkpoint.last_checkpoint_cpu_time, 123.5);
    double cpu = 0;
    EXPECT_EQ(ganto_wu_cpu_time(cpu), 0);
    // Exact comparison works because 123.5 has an exact binary form, and because the value is
    // still the one from the init data, with no time of this run added.
    EXPECT_EQ(cpu, 123.5);
    // The give-up point is a count of timer interrupts relative to the current one, not a clock
    // time.
    EXPECT_EQ(timer.heartbeat_giveup_count, timer.interrupt_count + 300);
    RUNTIME_STATUS copy;
    EXPECT_EQ(ganto_get_status(&copy), 0);
    EXPECT_EQ(copy.suspended, 0);
    EXPECT_EQ(copy.quit_requested, 0);
    EXPECT_EQ(copy.reread_requested, 1);  // not cleared by start-up
}

TEST_F(GantoApiTest, CheckpointPeriodFromInitData) {
    // A fraction is cut off, so 60.9 gives 60. Zero or a missing element falls back to 300, and a
    // larger minimum wins, so 60 with a minimum of 90 gives 90. The value -1e300 ends at the
    // default like zero does, not at a negative period.
    const struct {
        const char* elements;
        int min_period;
        int expected;
    } cases[] = {
        {"<checkpoint_period>60</checkpoint_period>\n", 0, 60},
        {"<checkpoint_period>60.9</checkpoint_period>\n", 0, 60},
        {"<checkpoint_period>0</checkpoint_period>\n", 0, 300},
        {"", 0, 300},
        {"<checkpoint_period>60</checkpoint_period>\n", 90, 90},
        // No int holds these: clamped, and no number counts as none.
        {"<checkpoint_period>1e300</checkpoint_period>\n", 0, 2147483647},
        {"<checkpoint_period>nan</checkpoint_period>\n", 0, 300},
        {"<checkpoint_period>-1e300</checkpoint_period>\n", 0, 300},
    };
    RUNTIME_TEST_CLIENT client;
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        reset_runtime_state();
        // Set after the reset and before start, and in every row, so the 90 of one row cannot
        // carry over into the next.
        ganto_set_min_checkpoint_period(cases[i].min_period);
        slot_.write("init_data.xml", runtime_init_data(cases[i].elements));
        ASSERT_EQ(start(runtime_wrapper_options()), 0) << "row " << i;
        EXPECT_EQ(checkpoint.time_until_checkpoint, cases[i].expected) << "row " << i;
        // These rows never call ganto_finish, which gives up the lock in other tests, so it is
        // released by hand before the next start.
        file_lock().unlock("ganto_lockfile");
    }
}

// A second job process in an occupied slot waits once (35 s on the clock
// seam) and leaves with a 600-second temporary exit.
TEST_F(GantoApiTest, SecondProcessInSlotLeavesWithTemporaryExit) {
    // Held by the test process for the whole test, which makes the forked child the second process
    // in the slot.
    FILE_LOCK holder;
    ASSERT_EQ(holder.lock("ganto_lockfile"), 0);
    EXPECT_EQ(exit_status_in_child([] {
                  FAKE_CLOCK clock;
                  set_clock_source(&clock);
                  // With no replacement function the child really exits, and its status of 0 can
                  // then be told from the 90 and 91 returned below.
                  ganto_set_exit_function(nullptr);
                  // The child's messages go to a file in the slot, where the parent can read them
                  // once the child has ended.
                  if (!freopen("child_stderr.txt", "w", stderr)) return 90;
                  (void)runtime_general_init(runtime_wrapper_options());
                  return 91;  // not reached: the runtime exits
              }),
              0);
    EXPECT_EQ(slot_.read_if_present("ganto_temporary_exit").value_or("<none>"),
              "600\nWaiting to acquire lock\n");
    std::string err = slot_.read("child_stderr.txt");
    EXPECT_NE(err.find(" Can't acquire lockfile (-154) - waiting 35s\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" Can't acquire lockfile (-154) - exiting\n"), std::string::npos) << err;
    EXPECT_TRUE(slot_.exists("ganto_lockfile"));  // still the holder's
}

TEST_F(GantoApiTest, SlotIsFreeAgainAfterFinish) {
    FAKE_CLOCK clock;
    SCOPED_CLOCK use(clock);
    ASSERT_EQ(start(runtime_wrapper_options()), 0);
    testing::internal::CaptureStderr();
    ganto_finish(0);
    testing::internal::GetCapturedStderr();
    // Another process has to ask: one that still held the lock might be granted it again, which
    // would hide a missed release.
    EXPECT_EQ(exit_status_in_child([] {
                  FILE_LOCK next;
                  return next.lock("ganto_lockfile") == 0 ? 0 : 1;
              }),
              0);
}

// The forked worker's parent ends with the child's exit status.
TEST_F(GantoApiTest, ForkedWorkerParentFinishesWithChildStatus) {
    EXPECT_EQ(exit_status_in_child([] {
                  // Static: the worker's timer thread goes on sleeping on this
                  // clock after the body returns, until the process has ended.
                  static FAKE_CLOCK clock;
                  // Set inside the child, so the clock of the test process is left alone.
                  set_clock_source(&clock);
                  ganto_set_exit_function(nullptr);
                  if (!freopen("parent_stderr.txt", "w", stderr)) return 90;
                  GANTO_OPTIONS opts = runtime_wrapper_options();
                  opts.forked_worker = 1;
                  // The call forks once more. The process started by the test becomes the waiting
                  // parent and ends inside the call, while the worker returns from it and leaves
                  // with 3. That 3 reaches the test only if the parent passes it on.
                  int rc = ganto_init_options(&opts);
                  // Only the worker child gets here.
                  return rc == 0 ? 3 : 92;
              }),
              3);
    // The status passed on is 3, not 0, so no finish marker may appear, yet the lock must still be
    // given up.
    EXPECT_FALSE(slot_.exists("ganto_finish_called"));
    EXPECT_FALSE(slot_.exists("ganto_lockfile"));
}

}  // namespace
