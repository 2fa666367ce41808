// End to end: a VBoxManage that hangs or vanishes, a machine that starts
// without showing its process id, and the signals a job may be sent. Each
// row checks the status and exit file the client sees, what stays
// registered, that nothing of the job is left running, and the log line.
// Every time limit on VBoxManage is shortened to 2 seconds through the
// runner's test setting, so a hung call costs 2 seconds, not 45.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/vbox_command_runner.h"

namespace {

const char NOT_ANSWERING[] = "VirtualBox does not answer; restarting later.";
const char TIMED_OUT[] = "VBoxManage did not answer in time and was stopped.";

class E2eReliability : public E2E_TEST {
protected:
    void SetUp() override {
        E2E_TEST::SetUp();
        if (HasFatalFailure()) return;
        setenv(TEST_COMMAND_TIMEOUT_VARIABLE, "2", 1);
        job.write_job("");
    }
    void start_supervised() {
        job.start_client({}, 150);
        ASSERT_TRUE(job.wait_supervising()) << job.log();
    }

    SAVED_ENV_VAR saved_timeout{TEST_COMMAND_TIMEOUT_VARIABLE};
};

// Three state queries in a row hang: each is killed at its time limit, and
// the third ends the run for now.
TEST_F(E2eReliability, StateQueriesThatHangEndTheRunTemporarily) {
    start_supervised();
    job.inject_faults("hang showvminfo forever 3\n");
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, NOT_ANSWERING));
    EXPECT_EQ(3, job.log_count(TIMED_OUT)) << job.log();
    EXPECT_EQ(1, job.log_count("ERROR: VirtualBox did not answer 3 state queries in a row, "
                               "rescheduling task for a later time."))
        << job.log();
    EXPECT_NE(std::string::npos, job.read("vbox_trace.txt").find("Exit Code: -182\n"))
        << "timed-out state queries are traced";
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

// The client quits while a state query hangs: the quit is carried out once
// the query has been stopped.
TEST_F(E2eReliability, QuitDuringAHungStateQueryIsCarriedOut) {
    start_supervised();
    job.inject_faults("hang showvminfo forever 1\n");
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_EQ(1, job.log_count(TIMED_OUT)) << job.log();
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

// A pause that hangs is stopped and tried again on the next tick; the job
// goes on, paused, until the client quits.
TEST_F(E2eReliability, HungPauseIsStoppedAndTriedAgain) {
    start_supervised();
    job.inject_faults("hang controlvm:pause forever 1\n");
    ASSERT_TRUE(job.send_action("suspend"));
    ASSERT_TRUE(job.wait_for_log("new = 'paused'")) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_EQ(1, job.log_count(TIMED_OUT)) << job.log();
    EXPECT_EQ(1, job.log_count("Error in pause VM for VM: -182")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

// VBoxManage disappears from the search path while the job runs: every call
// fails with -108 (not "succeeds"), the machine is killed through its process
// id, and the run ends for now with the machine registered.
TEST_F(E2eReliability, VBoxManageRemovedFromThePathMidRun) {
    const std::string bin = job.outside("bin");
    ASSERT_EQ(0, ::mkdir(bin.c_str(), 0755));
    const std::string link = bin + "/VBoxManage";
    ASSERT_EQ(0, ::symlink(VMCRADLE_SIM_DIR "/VBoxManage", link.c_str()));
    const std::string full_path = getenv("PATH");
    const std::string search_path = bin + ":/usr/bin:/bin";
    setenv("PATH", search_path.c_str(), 1);
    start_supervised();
    ASSERT_EQ(0, ::unlink(link.c_str()));
    E2E_SESSION session = job.finish_client();
    setenv("PATH", full_path.c_str(), 1);
    EXPECT_TRUE(ended_temporarily(job, session, NOT_ANSWERING));
    EXPECT_LE(
        3, job.log_count("VBoxManage was not found on the search path (PATH=" + search_path + ")."))
        << job.log();
    EXPECT_EQ(1, job.log_count("VM was successfully terminated.")) << job.log();
    EXPECT_EQ(0, job.log_count("Checkpoint completed.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "aborted"));
    EXPECT_TRUE(nothing_left_running(job));
}

// The machine runs but its process id never shows in its log: after the
// 46-second wait (sped up) the job ends with -182, and the machine is powered
// off before it is removed (it was left running, its removal refused as
// locked).
TEST_F(E2eReliability, StartWhoseProcessIdNeverShows) {
    job.set_time_scale(10);  // the 46-second wait for the process id
    job.set_faults("no-pid\n");
    E2E_SESSION session = job.run_client({}, 150);
    EXPECT_TRUE(ended_with(job, session, ERR_TIMEOUT));
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_EQ(0, job.log_count("Error in deregistration for VM")) << job.log();
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(nothing_left_running(job));
}

// SIGTERM and SIGINT ask what the client's quit asks: the machine is powered
// off and kept for the next run.
struct STOP_SIGNAL {
    const char* name;
    int sig;
    const char* line;
};

void PrintTo(const STOP_SIGNAL& c, std::ostream* out) { *out << c.name; }

class E2eStopSignal : public E2eReliability, public ::testing::WithParamInterface<STOP_SIGNAL> {};

TEST_P(E2eStopSignal, PowersOffAndKeepsTheMachine) {
    const STOP_SIGNAL& c = GetParam();
    start_supervised();
    ASSERT_EQ(0, ::kill(job.wrapper_pid(), c.sig));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_EQ(1, job.log_count(c.line)) << job.log();
    EXPECT_EQ(1, job.log_count("Stop signal " + std::to_string(c.sig) +
                               " received; the job will be restarted later."))
        << job.log();
    EXPECT_EQ(1, job.log_count("Successfully powered off VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

const STOP_SIGNAL STOP_SIGNALS[] = {
    {"Sigterm", SIGTERM, "SIGTERM: software termination signal"},
    {"Sigint", SIGINT, "SIGINT: interrupt program"},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eStopSignal, ::testing::ValuesIn(STOP_SIGNALS),
                         [](const ::testing::TestParamInfo<STOP_SIGNAL>& info) {
                             return std::string(info.param.name);
                         });

// SIGHUP leaves its line and nothing else: the job goes on until the client
// quits.
TEST_F(E2eReliability, HangupIsIgnored) {
    start_supervised();
    ASSERT_EQ(0, ::kill(job.wrapper_pid(), SIGHUP));
    ASSERT_TRUE(job.wait_for_log("SIGHUP: terminal line hangup")) << job.log();
    job.hold(2);
    EXPECT_EQ(0, ::kill(job.wrapper_pid(), 0)) << "the wrapper goes on";
    EXPECT_EQ("running", job.machine_state());
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_EQ(0, job.log_count("Stop signal")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(nothing_left_running(job));
}

}  // namespace
