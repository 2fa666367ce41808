// End to end: faults of the host, of VirtualBox and of the client while a job
// runs, each with the outcome it must have: the wrapper killed and started
// again, the machine process killed, VirtualBox unreachable or its session
// locked for a while, the client vanishing, a machine that never comes up.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// The codes of the communication and session-lock errors as the trace shows them.
const char COMMUNICATION_ERROR[] = "Exit Code: -2146959355";
const char SESSION_LOCK_ERROR[] = "Exit Code: -2135228409";

class E2eFault : public E2E_TEST {};

// Expected: each new wrapper finds the machine its killed predecessor left
// running, powers it off, restores the last snapshot and goes on from the
// checkpoint's elapsed time; the last one completes the job with 0.
TEST_F(E2eFault, WrapperKilledDuringSupervisionAndStartedAgainUntilDone) {
    const double duration = 40;
    job.write_job(
        "  <job_duration>40</job_duration>\n"
        "  <minimum_checkpoint_interval>4</minimum_checkpoint_interval>\n");
    const std::vector<std::string> args = {"--checkpoint-period", "1"};
    double saved = 0;
    const int kills = 2;
    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        job.start_client(args);
        const double before = saved;
        ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > before; })) << job.log();
        saved = job.checkpoint_elapsed();
        ASSERT_TRUE(job.send_action("kill"));
        E2E_SESSION killed = job.finish_client();
        ASSERT_EQ("killed", killed.outcome(0)) << killed.describe();
        if (run > 0) {
            EXPECT_GE(killed.first_loop_fraction(0), before / duration - 1e-6) << killed.describe();
        }
        EXPECT_EQ("running", job.machine_state()) << "the machine outlives its wrapper";
    }
    E2E_SESSION last = job.run_client(args);
    EXPECT_TRUE(ended_with(job, last, 0));
    EXPECT_EQ(kills, job.log_count("Restore completed.")) << job.log();
    EXPECT_GE(last.first_loop_fraction(0), saved / duration - 1e-6) << last.describe();
    EXPECT_TRUE(machine_removed(job));
}

// Expected: the machine is found aborted, which is a premature shutdown: 194.
TEST_F(E2eFault, MachineProcessKilled) {
    job.write_job("");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    std::string started = lines_with(job.log(), "Successfully started VM. (PID = '");
    std::string::size_type quote = started.find('\'');
    ASSERT_NE(std::string::npos, quote) << job.log();
    pid_t machine = static_cast<pid_t>(std::atoi(started.c_str() + quote + 1));
    ASSERT_GT(machine, 0);
    ASSERT_EQ(0, ::kill(machine, SIGKILL));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 194));
    EXPECT_EQ(1, job.log_count("VM Premature Shutdown Detected.")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

// VirtualBox fails for a few calls, then answers again.
struct PASSING_FAULT {
    const char* name;
    const char* faults;
    bool after_start;    // injected once the loop runs, else from the start
    const char* action;  // the client's request that makes the faulty call, if any
    const char* job_elements;
    const char* trace_code;
    int failed_calls;  // as traced (state queries are not traced)
};

void PrintTo(const PASSING_FAULT& c, std::ostream* out) { *out << c.name; }

class E2ePassingFault : public E2eFault, public ::testing::WithParamInterface<PASSING_FAULT> {};

// Expected: every failing call is tried again after a pause and the job
// completes with 0 as if nothing had happened.
TEST_P(E2ePassingFault, JobCompletesAsIfNothingHappened) {
    const PASSING_FAULT& c = GetParam();
    job.write_job(c.job_elements);
    if (!c.after_start) job.set_faults(c.faults);
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    if (c.after_start) job.inject_faults(c.faults);
    if (c.action) {
        ASSERT_TRUE(job.send_action(c.action));
        if (std::string(c.action) == "suspend") {
            ASSERT_TRUE(job.wait_for_log("new = 'paused'")) << job.log();
            ASSERT_TRUE(job.send_action("resume"));
        }
    }
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(std::string::npos, job.read_faults().find("fail "))
        << "every injected failure was met";
    EXPECT_EQ(c.failed_calls, job.trace_count(c.trace_code)) << job.read("vbox_trace.txt");
    EXPECT_EQ(0, job.log_count("Error in ")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

const PASSING_FAULT PASSING_FAULTS[] = {
    {"VersionQueryUnreachable", "fail --version 2 no-service\n", false, nullptr,
     "  <job_duration>6</job_duration>\n", COMMUNICATION_ERROR, 2},
    {"StateQueryUnreachable", "fail showvminfo 3 no-service\n", true, nullptr,
     "  <job_duration>12</job_duration>\n", COMMUNICATION_ERROR, 0},
    {"StartLocked", "fail startvm 2 session-lock\n", false, nullptr,
     "  <job_duration>6</job_duration>\n", SESSION_LOCK_ERROR, 2},
    {"PauseLocked", "fail controlvm:pause 2 session-lock\n", true, "suspend",
     "  <job_duration>8</job_duration>\n", SESSION_LOCK_ERROR, 2},
    {"SnapshotLocked", "fail snapshot:take 2 session-lock\n", false, nullptr,
     "  <job_duration>26</job_duration>\n"
     "  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n",
     SESSION_LOCK_ERROR, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2ePassingFault, ::testing::ValuesIn(PASSING_FAULTS),
                         [](const ::testing::TestParamInfo<PASSING_FAULT>& info) {
                             return std::string(info.param.name);
                         });

// Expected: the resume is tried again and the job completes with 0.
TEST_F(E2eFault, ResumeLockedForTwoCalls) {
    job.write_job("  <job_duration>8</job_duration>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    ASSERT_TRUE(job.send_action("suspend"));
    ASSERT_TRUE(job.wait_for_log("new = 'paused'")) << job.log();
    job.inject_faults("fail controlvm:resume 2 session-lock\n");
    ASSERT_TRUE(job.send_action("resume"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(2, job.trace_count(SESSION_LOCK_ERROR)) << job.read("vbox_trace.txt");
    EXPECT_TRUE(machine_removed(job));
}

// The client goes away. Expected: the machine is powered off and kept, and
// the job leaves with a temporary exit without a reason.
TEST_F(E2eFault, ClientStopsSendingHeartbeats) {
    job.set_time_scale(5);  // the 30-second give-up
    job.write_job("");
    E2E_SESSION session = job.run_client({"--stop-heartbeat-at", "2"});
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    // Repeated each second until the machine is off.
    EXPECT_LE(1, job.log_count("No heartbeat from client for 30 sec - exiting")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

TEST_F(E2eFault, ClientProcessVanishes) {
    job.write_job("");
    E2E_SESSION session = job.run_client({"--client-pid", "--vanish-at", "3"});
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_LE(1, job.log_count("GANTO client no longer exists - exiting")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

// A machine that never leaves "starting" is waited out, not supervised as a
// running one. Expected: after the 300-second wait for the state to pass it
// is powered off and kept, and the job leaves with a temporary exit.
TEST_F(E2eFault, FreshMachineNeverLeavesStarting) {
    job.set_time_scale(10);  // the 300-second wait for a state to pass
    job.write_job("  <job_duration>6</job_duration>\n");
    job.set_faults("stuck-starting\n");
    E2E_SESSION session = job.run_client({}, 420);
    EXPECT_TRUE(ended_temporarily(job, session, "VM job unmanageable, restarting later."));
    EXPECT_EQ(1, job.log_count("VM state change detected. (old = 'poweroff', new = 'starting')"))
        << job.log();
    // 300 s, or a second more as the ticks fall.
    EXPECT_EQ(1, job.log_count("ERROR: VM stayed in state 'starting' for 30")) << job.log();
    EXPECT_EQ(0, job.log_count("called ganto_finish")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

// A restored machine that never leaves "restoring". Expected: after the
// 300-second online wait the machine is powered off and kept, and the job
// leaves with a temporary exit.
TEST_F(E2eFault, RestoredMachineNeverComesOnline) {
    job.set_time_scale(10);  // the 300-second online wait
    job.write_job("  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; })) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    ASSERT_TRUE(ended_temporarily(job, job.finish_client(), nullptr));

    job.set_faults("stuck-starting\n");
    E2E_SESSION session = job.run_client({"--checkpoint-period", "1"}, 420);
    EXPECT_TRUE(ended_temporarily(
        job, session, "VM Hypervisor failed to enter an online state in a timely fashion."));
    EXPECT_EQ(1, job.log_count("NOTE: VM failed to enter an online state within the timeout "
                               "period."))
        << job.log();
    EXPECT_EQ(1, job.log_count(E2E_SUPERVISING)) << "only the first run was supervised";
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

}  // namespace
