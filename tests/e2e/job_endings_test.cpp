// End to end: each row of the table of endings, provoked by a run of the
// real binaries, with the exit the row itself names (its status, or
// "ganto_temporary_exit" with its delay and reason). The two rows reached
// only after a 300-second wait (a machine that never comes online, one that
// stays in a transient state) run on clocks sped up ten times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/exit_status.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/vbox_command_runner.h"
#include "vmcradle/vbox_results.h"

namespace {

// Provokes the endings in the job's table one by one and checks that each run ends as its row
// says. A PROVOCATION pairs an ENDING with a function that sets up a slot, runs the client and
// returns the session; the expected exit comes from ending_row, and the entry adds only what that
// row leaves open. Faults for the start are put in place with set_faults before the client runs,
// those for a supervised job with inject_faults afterwards. Some functions first make an earlier
// run in the same slot, whose checkpoint or machine the second run then meets.
struct PROVOCATION {
    ENDING ending;
    // Prepares the slot, runs the client and returns its session.
    E2E_SESSION (*provoke)(E2E_JOB& job);
    int given_status;  // the caller's status or the machine's, when the row has none
    const char* given_reason = nullptr;   // the caller's reason, when the row has none
    bool notice = false;                  // the temporary exit asks for a notice
    bool leaves_machine_running = false;  // an earlier run's machine still runs
};

// A null guest_script sets none, so the machine runs until something else, such as the duration,
// ends the job.
E2E_SESSION run_plain(E2E_JOB& job, const char* elements, const char* guest_script) {
    job.write_job(elements);
    if (guest_script) job.set_guest_script(guest_script);
    return job.run_client({});
}

// Runs the job with `faults` in place and returns its session.
E2E_SESSION start_with_faults(E2E_JOB& job, const char* faults) {
    job.write_job("");
    // Set before the client starts, so that the faults already apply to the wrapper's first
    // VirtualBox calls.
    job.set_faults(faults);
    return job.run_client({});
}

void start_supervised(E2E_JOB& job) {
    job.write_job("");
    job.start_client({}, 150);
    // A failure here is recorded but does not stop the caller, which still finishes the client and
    // returns a session.
    EXPECT_TRUE(job.wait_supervising()) << job.log();
}

E2E_SESSION act_while_supervised(E2E_JOB& job, const char* action) {
    start_supervised(job);
    EXPECT_TRUE(job.send_action(action));
    return job.finish_client();
}

// A first run that leaves a checkpoint and a machine powered off behind.
void leave_a_checkpoint(E2E_JOB& job) {
    // The job and the client each have an interval of their own; both are 1 second here so that a
    // checkpoint comes soon.
    job.write_job("  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"});
    // Quitting sooner could leave no snapshot for the next run to restore.
    EXPECT_TRUE(job.wait_for_log("Checkpoint completed.")) << job.log();
    EXPECT_TRUE(job.send_action("quit"));
    EXPECT_TRUE(ended_temporarily(job, job.finish_client(), nullptr));
}

// A first run whose wrapper is killed with its watchdogs, leaving the
// machine running.
void leave_the_machine_running(E2E_JOB& job) {
    start_supervised(job);
    // Killed before the wrapper, since a watchdog that outlived it could stop the machine that is
    // to be left behind.
    for (pid_t watchdog : job.watchdogs()) ::kill(watchdog, SIGKILL);
    EXPECT_TRUE(job.send_action("kill"));
    EXPECT_EQ("killed", job.finish_client().outcome(0));
    EXPECT_EQ("running", job.machine_state());
}

// The functions are plain pointers, so the lambdas cannot capture; all they need comes in through
// job. A status of 0 in an entry is the expected one only where the row leaves its status open.
const PROVOCATION PROVOCATIONS[] = {
    {ENDING::HYPERVISOR_NOT_DETECTED,
     [](E2E_JOB& job) {
         job.write_job("");
         job.set_environment({"PATH=/usr/bin:/bin"});
         return job.run_client({});
     },
     0},
    {ENDING::INCOMPATIBLE_CONFIGURATION,
     [](E2E_JOB& job) {
         job.write_job("");
         std::string project = job.outside("projects/example");
         ::mkdir(job.outside("projects").c_str(), 0755);
         EXPECT_EQ(0, ::mkdir(project.c_str(), 0755));
         return job.run_client({"--sandbox", "--vbox-window", "--project-dir", project});
     },
     0},
    {ENDING::REFUSED_VERSION,
     [](E2E_JOB& job) { return start_with_faults(job, "version 4.3.0\n"); }, 0, nullptr, true},
    {ENDING::HYPERVISOR_NOT_READY,
     [](E2E_JOB& job) { return start_with_faults(job, "hostinfo-no-processor-count\n"); }, 0,
     "Communication with VM Hypervisor failed."},
    {ENDING::JOB_FILE_UNREADABLE, [](E2E_JOB& job) { return job.run_client({}); }, ERR_FOPEN},
    {ENDING::START_REGISTER_ONLY,
     [](E2E_JOB& job) {
         job.write_job("");
         return job.run_client({}, 150, {"--register_only"});
     },
     0},
    {ENDING::START_RPC_CRASH,
     [](E2E_JOB& job) {
         // The restore that the fault breaks needs a checkpoint to go back to. The fault is set
         // after this first run so that it cannot disturb it.
         leave_a_checkpoint(job);
         job.set_faults("fail snapshot:restorecurrent always rpc-unavailable\n");
         return job.run_client({"--checkpoint-period", "1"});
     },
     0},
    {ENDING::START_NEEDS_CLEANUP,
     [](E2E_JOB& job) { return start_with_faults(job, "fail showvminfo 1 0xffffff4a\n"); }, 0},
    {ENDING::START_ACCELERATION_UNAVAILABLE,
     [](E2E_JOB& job) {
         // A 64-bit guest type, on a processor whose feature list below names neither vmx nor svm.
         job.write_job("  <os_name>Linux26_64</os_name>\n");
         return job.run_client({"--p-features", "fpu sse sse2"});
     },
     0},
    {ENDING::START_ALREADY_RUNNING,
     [](E2E_JOB& job) {
         leave_the_machine_running(job);
         // Keeps the second run from powering off the machine it finds, which is why the entry's
         // last field expects it still running.
         job.set_faults("refuse-poweroff\n");
         return job.run_client({});
     },
     0, nullptr, false, true},
    {ENDING::START_EXTENSIONS_DISABLED,
     [](E2E_JOB& job) {
         return start_with_faults(job, "start-fail VERR_VMX_MSR_LOCKED_OR_DISABLED\n");
     },
     0},
    {ENDING::START_EXTENSIONS_NOT_SUPPORTED,
     [](E2E_JOB& job) { return start_with_faults(job, "start-fail VERR_VMX_NO_VMX\n"); },
     NS_ERROR_FAILURE},
    {ENDING::START_EXTENSIONS_IN_USE,
     [](E2E_JOB& job) { return start_with_faults(job, "start-fail VERR_VMX_IN_VMX_ROOT_MODE\n"); },
     0},
    {ENDING::START_HOST_OUT_OF_MEMORY,
     [](E2E_JOB& job) { return start_with_faults(job, "start-fail VERR_NO_MEMORY\n"); }, 0},
    {ENDING::START_SESSION_LOCKED,
     [](E2E_JOB& job) { return start_with_faults(job, "fail startvm always session-lock\n"); }, 0},
    {ENDING::START_FAILED,
     [](E2E_JOB& job) {
         // 0x80004005 is NS_ERROR_FAILURE, the status this entry gives.
         return start_with_faults(job, "fail startvm always 0x80004005 Injected start failure\n");
     },
     NS_ERROR_FAILURE},
    {ENDING::CLIENT_QUIT, [](E2E_JOB& job) { return act_while_supervised(job, "quit"); }, 0},
    {ENDING::STOP_SIGNAL,
     [](E2E_JOB& job) {
         start_supervised(job);
         // Sent straight to the wrapper, not as an action through the client.
         EXPECT_EQ(0, ::kill(job.wrapper_pid(), SIGTERM));
         return job.finish_client();
     },
     0},
    {ENDING::CLIENT_ABORT, [](E2E_JOB& job) { return act_while_supervised(job, "abort"); }, 0},
    {ENDING::VIRTUALBOX_UNANSWERED,
     [](E2E_JOB& job) {
         // Each hung call is stopped at a time limit shortened to 2 seconds.
         job.set_environment({std::string(TEST_COMMAND_TIMEOUT_VARIABLE) + "=2"});
         start_supervised(job);
         // Injected once supervision has begun, so that the calls that start the machine are not
         // hung.
         job.inject_faults("hang showvminfo forever 3\n");
         return job.finish_client();
     },
     0},
    {ENDING::HOST_OUT_OF_MEMORY,
     [](E2E_JOB& job) {
         // The message comes a second before the power-off, so it is already in the log when the
         // machine stops; the power-off alone is the MACHINE_EXITED entry.
         return run_plain(job, "", "at 2 vboxlog VERR_NO_MEMORY\nat 3 poweroff\n");
     },
     0},
    {ENDING::MACHINE_STOPPED_EARLY, [](E2E_JOB& job) { return run_plain(job, "", "at 2 crash\n"); },
     STATUS_ABORTED},
    {ENDING::MACHINE_EXITED, [](E2E_JOB& job) { return run_plain(job, "", "at 2 poweroff\n"); }, 0},
    {ENDING::GUEST_OUT_OF_MEMORY,
     [](E2E_JOB& job) { return run_plain(job, "", "at 2 vboxlog EXIT_OUT_OF_MEMORY\n"); }, 0},
    {ENDING::RESUME_FAILED,
     [](E2E_JOB& job) {
         start_supervised(job);
         EXPECT_TRUE(job.send_action("suspend"));
         // The resume has to meet a paused machine; sent earlier, it might never reach the command
         // that is made to fail.
         EXPECT_TRUE(job.wait_for_log("new = 'paused'")) << job.log();
         job.inject_faults("fail controlvm:resume always session-lock\n");
         EXPECT_TRUE(job.send_action("resume"));
         return job.finish_client();
     },
     0},
    {ENDING::CHECKPOINT_FAILED,
     [](E2E_JOB& job) {
         job.write_job("  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
         job.set_faults("fail snapshot:take always 0x80bb0003\n");
         return job.run_client({"--checkpoint-period", "1"});
     },
     0},
    {ENDING::COMPLETION_DUE,
     [](E2E_JOB& job) {
         job.set_time_scale(10);  // the 60-second completion delay
         job.write_job("  <completion_trigger_file>finished</completion_trigger_file>\n");
         job.set_guest_script("at 2 complete finished\n");
         return job.run_client({}, 200);
     },
     0},
    {ENDING::DURATION_REACHED,
     [](E2E_JOB& job) { return run_plain(job, "  <job_duration>4</job_duration>\n", nullptr); }, 0},
    {ENDING::PAUSE_FAILED,
     [](E2E_JOB& job) {
         start_supervised(job);
         // In place before the suspend, which is what brings on the pause command.
         job.inject_faults("fail controlvm:pause always session-lock\n");
         EXPECT_TRUE(job.send_action("suspend"));
         return job.finish_client();
     },
     0},
    {ENDING::ONLINE_TIMEOUT,
     [](E2E_JOB& job) {
         job.set_time_scale(10);  // the 300-second online wait
         // The checkpoint sets this apart from TRANSITION_TOO_LONG, which has the same fault but
         // starts afresh, with a duration of 6 seconds.
         leave_a_checkpoint(job);
         job.set_faults("stuck-starting\n");
         return job.run_client({"--checkpoint-period", "1"}, 420);
     },
     0},
    {ENDING::TRANSITION_TOO_LONG,
     [](E2E_JOB& job) {
         job.set_time_scale(10);  // the 300-second wait for a state to pass
         job.write_job("  <job_duration>6</job_duration>\n");
         job.set_faults("stuck-starting\n");
         return job.run_client({}, 420);
     },
     0},
};

void PrintTo(const PROVOCATION& p, std::ostream* out) { *out << ending_row(p.ending).cause; }

class E2eJobEnding : public E2E_TEST, public ::testing::WithParamInterface<PROVOCATION> {};

TEST_P(E2eJobEnding, EndsAsItsRowSays) {
    const PROVOCATION& p = GetParam();
    const ENDING_ROW& row = ending_row(p.ending);
    E2E_JOB one;
    E2E_SESSION session = p.provoke(one);
    if (row.final) {
        // GIVEN_STATUS and MACHINE_STATUS are markers, not statuses: a row with either takes the
        // expected number from the entry.
        const bool fixed = row.value != GIVEN_STATUS && row.value != MACHINE_STATUS;
        EXPECT_TRUE(ended_with(one, session, fixed ? row.value : p.given_status));
    } else {
        // Likewise, a row marked GIVEN_REASON takes the entry's reason; any other is checked
        // against its own.
        const char* reason = row.reason == GIVEN_REASON ? p.given_reason : row.reason;
        EXPECT_TRUE(ended_temporarily(one, session, reason, p.notice));
    }
    if (row.cleans_up) {
        EXPECT_TRUE(machine_removed(one));
    }
    // The two checks exclude each other: a machine meant to keep running would fail
    // nothing_left_running.
    if (p.leaves_machine_running) {
        EXPECT_TRUE(machine_kept(one, "running"));
    } else {
        EXPECT_TRUE(nothing_left_running(one));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, E2eJobEnding, ::testing::ValuesIn(PROVOCATIONS),
                         [](const ::testing::TestParamInfo<PROVOCATION>& info) {
                             // Dropping underscores must not make two causes equal, as a_b and ab
                             // would be: GoogleTest needs a different name for each row.
                             std::string name;
                             for (const char* c = ending_row(info.param.ending).cause; *c; ++c) {
                                 if (*c != '_') name += *c;
                             }
                             return name;
                         });

}  // namespace
