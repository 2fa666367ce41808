// End to end: the machine cannot be made to run. Each kind of start failure,
// brought about by the stand-in's fault injection, ends the job for good or
// temporarily with its own status, exit file, note in the log and machine
// left behind.
#include <gtest/gtest.h>

#include <csignal>

#include "lib/error_numbers.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/vbox_results.h"

namespace {

// Runs a whole client session for each kind of start failure and compares what the job leaves
// behind: how it ended, what it logged and the machine's state. A table of rows feeds one
// parameterized test, which writes the job file, sets the faults, runs the client and then picks
// its checks from the row. Two further tests need a machine left by an earlier session, so they
// run the client twice on the same job and set the fault between the sessions.
const char CLEANUP_REASON[] = "VM environment needed to be cleaned up.";

// One row of the table. `final` decides which field counts: `code` is compared when it is true,
// `reason` when it is false, and rows fill the unused one with 0 or nullptr. Rows are initialized
// by position, so a new or moved field means editing each of them.
struct START_FAILURE {
    const char* name;
    const char* faults;
    const char* job_elements;
    std::vector<std::string> client_args;
    std::vector<std::string> wrapper_args;
    bool final;
    int code;                // of a final exit
    const char* reason;      // of a temporary exit
    const char* log_line;    // the note (or message) that explains it
    const char* left_state;  // the machine's state afterwards; null when removed
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const START_FAILURE& c, std::ostream* out) { *out << c.name; }

class E2eStartFailure : public E2E_TEST, public ::testing::WithParamInterface<START_FAILURE> {};

TEST_P(E2eStartFailure, EndsTheJobAsTheFailureDeserves) {
    const START_FAILURE& c = GetParam();
    // The job file and the faults must be in place before the client starts, because the failures
    // occur while the wrapper is still starting.
    job.write_job(c.job_elements);
    job.set_faults(c.faults);
    E2E_SESSION session = job.run_client(c.client_args, 150, c.wrapper_args);
    if (c.final) {
        EXPECT_TRUE(ended_with(job, session, c.code));
    } else {
        EXPECT_TRUE(ended_temporarily(job, session, c.reason));
    }
    // The explaining line must appear exactly once, and the supervision line not at all: the job
    // has to end before it begins to supervise a machine.
    EXPECT_EQ(1, job.log_count(c.log_line)) << job.log();
    EXPECT_EQ(0, job.log_count(E2E_SUPERVISING)) << job.log();
    if (c.left_state) {
        EXPECT_TRUE(machine_kept(job, c.left_state));
    } else {
        EXPECT_TRUE(machine_removed(job));
    }
}

// Final rows expect the machine gone, except RegisterOnly; temporary rows expect it kept powered
// off, except RegistrationQueryTimesOut. For example, ExtensionsInUse has `final` false, so its 0
// is ignored, its reason is compared and the machine must be in "poweroff".
const START_FAILURE START_FAILURES[] = {
    {"RegistrationQueryTimesOut",
     "fail showvminfo 1 0xffffff4a\n",
     "",
     {},
     {},
     false,
     0,
     CLEANUP_REASON,
     "    This is a temporary problem and so this job will be rescheduled for another time.",
     nullptr},
    {"SixtyFourBitGuestWithoutAcceleration",
     "",
     "  <os_name>Linux26_64</os_name>\n",
     {"--p-features", "fpu sse sse2"},
     {},
     false,
     0,
     "Please upgrade GANTO to the latest version.",
     "ERROR: Invalid configuration.  VM type requires acceleration but the current "
     "configuration cannot support it.",
     "poweroff"},
    {"ExtensionsDisabled",
     "start-fail VERR_VMX_MSR_LOCKED_OR_DISABLED\n",
     "",
     {},
     {},
     true,
     ERR_EXEC,
     nullptr,
     "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED",
     nullptr},
    {"ExtensionsNotSupported",
     "start-fail VERR_VMX_NO_VMX\n",
     "",
     {},
     {},
     true,
     NS_ERROR_FAILURE,
     nullptr,
     "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
     "configured to require",
     nullptr},
    {"ExtensionsInUse",
     "start-fail VERR_VMX_IN_VMX_ROOT_MODE\n",
     "",
     {},
     {},
     false,
     0,
     "Forign VM Hypervisor locked hardware acceleration features.",
     "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
     "acceleration",
     "poweroff"},
    {"HostOutOfMemory",
     "start-fail VERR_NO_MEMORY\n",
     "",
     {},
     {},
     false,
     0,
     "VM Hypervisor was unable to allocate enough memory to start VM.",
     "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
     "machine.",
     "poweroff"},
    {"SessionLocked",
     "fail startvm always session-lock\n",
     "",
     {},
     {},
     false,
     0,
     CLEANUP_REASON,
     "   NOTE: VM session lock error encountered.",
     "poweroff"},
    {"AnyOtherFailure",
     "fail startvm always 0x80004005 Injected start failure\n",
     "",
     {},
     {},
     true,
     NS_ERROR_FAILURE,
     nullptr,
     "    Hypervisor System Log:",
     nullptr},
    {"RegisterOnly",
     "",
     "",
     {},
     {"--register_only"},
     true,
     RUN_REGISTER_ONLY,
     nullptr,
     "called ganto_finish(-108)",
     "poweroff"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eStartFailure, ::testing::ValuesIn(START_FAILURES),
                         [](const ::testing::TestParamInfo<START_FAILURE>& info) {
                             // The row's name becomes part of the test's name, so it has to be
                             // unique in the table and made of characters valid in an identifier.
                             return std::string(info.param.name);
                         });

// A fixture without a parameter, so that its tests can use TEST_F and set up their own two
// sessions.
class E2eStartFailureAfterARun : public E2E_TEST {};

// An earlier wrapper was killed with its watchdog and left its machine
// running; this one cannot power it off.
TEST_F(E2eStartFailureAfterARun, MachineAlreadyRunningThatWillNotPowerOff) {
    job.write_job("");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // The watchdogs go before the wrapper, so that none of them outlives it and acts on the
    // machine that has to stay running.
    for (pid_t watchdog : job.watchdogs()) ::kill(watchdog, SIGKILL);
    ASSERT_TRUE(job.send_action("kill"));
    E2E_SESSION killed = job.finish_client();
    ASSERT_EQ("killed", killed.outcome(0)) << killed.describe();
    // A precondition, hence ASSERT: if the machine had stopped, the second session would not meet
    // the case under test.
    ASSERT_EQ("running", job.machine_state());

    // Set only now, so that the first session runs undisturbed.
    job.set_faults("refuse-poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_temporarily(job, session, CLEANUP_REASON));
    EXPECT_EQ(1, job.log_count("   NOTE: VM was already running.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "running"));
}

// The service fails while the machine is restored from its checkpoint: the job
// cannot be recovered, and nothing more is done to the machine.
TEST_F(E2eStartFailureAfterARun, ServiceUnavailableDuringRestore) {
    // The job's minimum interval and the client's period are both 1, so that a checkpoint comes
    // early in the run.
    job.write_job("  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"});
    // Quitting before a checkpoint is complete could leave the second session with no snapshot to
    // restore.
    ASSERT_TRUE(job.wait_for_log("Checkpoint completed.")) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION first = job.finish_client();
    ASSERT_TRUE(ended_temporarily(job, first, nullptr));
    // Read before the second session, which may write the file again.
    std::string checkpoint = job.read("vbox_checkpoint.txt");

    job.set_faults("fail snapshot:restorecurrent always rpc-unavailable\n");
    E2E_SESSION session = job.run_client({"--checkpoint-period", "1"});
    EXPECT_TRUE(ended_with(job, session, ERR_EXEC));
    EXPECT_EQ(1, job.log_count("    VboxSvc crashed while attempting to restore the current "
                               "snapshot.  This is a critical"))
        << job.log();
    EXPECT_EQ(0, job.log_count("Deregistering VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    // Only the text before the first space is compared: if the file began "7.250000 ", the space
    // would be at 8 and "7.250000" would be checked. Later fields may differ.
    EXPECT_EQ(checkpoint.substr(0, checkpoint.find(' ')),
              job.read("vbox_checkpoint.txt").substr(0, checkpoint.find(' ')))
        << "the checkpoint keeps its elapsed time";
}

}  // namespace
