// End to end: the wrapper killed with SIGKILL in each phase of a run (start-up,
// creation, the online wait, a snapshot, the client's quit) and started again
// in the same slot, which must recover and complete the job.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

const char RECREATED[] = "VM creation was interrupted; creating it again.";
// Long enough that a held call outlasts the test; the call is killed anyway.
const char HOLD_SECONDS[] = "120";

class E2eFaultPhase : public E2E_TEST {
protected:
    void TearDown() override { kill_held_calls(); }

    // Makes the next call of `target` wait, starts a session and returns once
    // the wrapper is inside that call (the stand-in consumed the entry).
    ::testing::AssertionResult hold_call(const std::string& target) {
        job.inject_faults("hang " + target + " " + HOLD_SECONDS + " 1\n");
        return wait_held(target);
    }
    ::testing::AssertionResult wait_held(const std::string& target) const {
        if (job.wait_until([&] { return job.read_faults().find("hang ") == std::string::npos; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the wrapper never called " << target << "\n"
                                             << job.log();
    }
    // Kills the wrapper as the client does and ends its session.
    ::testing::AssertionResult kill_wrapper() {
        if (!job.send_action("kill")) return ::testing::AssertionFailure() << "emulator gone";
        E2E_SESSION killed = job.finish_client();
        kill_held_calls();
        if (killed.outcome(0) == "killed") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << killed.describe();
    }
    // The held VBoxManage calls outlive their killed wrapper; they would act
    // on the machine long afterwards, so they go with it.
    void kill_held_calls() const {
        for (pid_t pid : job.vboxmanage_calls()) ::kill(pid, SIGKILL);
    }
    // How often `text` occurs in the trace after the last createvm: what the
    // machine that finally ran was given.
    int count_after_last_creation(const std::string& text) const {
        std::string trace = job.read("vbox_trace.txt");
        std::string::size_type from = trace.rfind("createvm ");
        if (from == std::string::npos) return -1;
        return count_of(trace.substr(from), text);
    }
    // The last run in the slot, without faults, must end the job with 0 and
    // leave nothing registered.
    void expect_completes() {
        job.clear_faults();
        E2E_SESSION last = job.run_client({"--checkpoint-period", "1"});
        EXPECT_TRUE(ended_with(job, last, 0)) << job.log();
        EXPECT_TRUE(machine_removed(job));
    }
};

// A call the wrapper is killed in, before the machine runs.
struct HELD_CALL {
    const char* name;
    const char* target;
    const char* traced_before;  // a command the trace shows before the kill
    bool machine_left;          // the killed run left the machine registered
};

void PrintTo(const HELD_CALL& c, std::ostream* out) { *out << c.name; }

class E2eFaultPhaseBeforeStart : public E2eFaultPhase,
                                 public ::testing::WithParamInterface<HELD_CALL> {};

// Expected: whatever the killed run left (nothing, or a machine half made),
// the next run makes the whole machine (a half-made one removed first),
// starts it and completes with 0; nothing stays registered.
TEST_P(E2eFaultPhaseBeforeStart, NextRunRecoversAndCompletes) {
    const HELD_CALL& c = GetParam();
    job.write_job("  <job_duration>6</job_duration>\n");
    job.inject_faults(std::string("hang ") + c.target + " " + HOLD_SECONDS + " 1\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(wait_held(c.target));
    if (c.traced_before) {
        EXPECT_LE(1, job.trace_count(c.traced_before)) << job.read("vbox_trace.txt");
    }
    EXPECT_EQ(0, job.trace_count("startvm ")) << job.read("vbox_trace.txt");
    ASSERT_TRUE(kill_wrapper());
    job.clear_faults();
    EXPECT_EQ(c.machine_left, !job.registered_machines().empty());
    expect_completes();
    EXPECT_EQ(1, job.trace_count("startvm ")) << job.read("vbox_trace.txt");
    // A half-made machine is made again, not started without its devices.
    EXPECT_EQ(c.machine_left ? 1 : 0, job.log_count(RECREATED)) << job.log();
    EXPECT_EQ(1, count_after_last_creation("sharedfolder add ")) << job.read("vbox_trace.txt");
    EXPECT_EQ(1, count_after_last_creation("--medium \"" + job.slot_file("vm_image.vdi") + "\""))
        << job.read("vbox_trace.txt");
}

const HELD_CALL HELD_CALLS[] = {
    {"StartUpDiscovery", "list:hostinfo", nullptr, false},
    {"RegistrationQuery", "showvminfo", nullptr, false},
    {"CreationAfterCreatevm", "storagectl", "createvm ", true},
    {"CreationDiskAttach", "storageattach", "storagectl ", true},
    {"CreationSharedFolder", "sharedfolder", "storageattach ", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, E2eFaultPhaseBeforeStart, ::testing::ValuesIn(HELD_CALLS),
                         [](const ::testing::TestParamInfo<HELD_CALL>& info) {
                             return std::string(info.param.name);
                         });

// The wrapper pauses the machine for the snapshot and is killed while taking
// it; the first checkpoint comes after the fixed 18-second offset (see
// write_disk_image). Expected: the killed snapshot never happened; the next
// run powers off the machine left paused, restores the checkpoint's snapshot
// and completes.
TEST_F(E2eFaultPhase, KilledInsideASnapshot) {
    job.write_job(
        "  <job_duration>28</job_duration>\n"
        "  <minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; })) << job.log();
    const std::string checkpoint = job.read("vbox_checkpoint.txt");
    ASSERT_TRUE(hold_call("snapshot:take"));
    ASSERT_TRUE(kill_wrapper());
    EXPECT_EQ(checkpoint, job.read("vbox_checkpoint.txt"))
        << "the checkpoint names the old snapshot";
    EXPECT_EQ("paused", job.machine_state()) << "paused for the snapshot, left so";
    expect_completes();
    EXPECT_EQ(1, job.log_count("Restore completed.")) << job.log();
}

// A restored machine held in "restoring" while the wrapper waits for it to
// come online. Expected: the next run (the machine now free to run) recovers
// the machine, restores the snapshot again and completes with 0.
TEST_F(E2eFaultPhase, KilledWhileWaitingForTheRestoredMachine) {
    job.write_job(
        "  <job_duration>24</job_duration>\n"
        "  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; })) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    ASSERT_TRUE(ended_temporarily(job, job.finish_client(), nullptr));

    job.set_faults("stuck-starting\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_until([&] { return job.machine_state() == "restoring"; })) << job.log();
    ASSERT_TRUE(job.wait_for_log("Restore completed.")) << job.log();
    ASSERT_TRUE(kill_wrapper());
    expect_completes();
    EXPECT_EQ(2, job.log_count("Restore completed.")) << job.log();
    EXPECT_EQ(2, job.log_count(E2E_SUPERVISING)) << "the held run never supervised";
}

// The client quits and the power-off hangs; the client gives up and kills
// the wrapper. Expected: the next run powers off the machine left running
// and completes with 0.
TEST_F(E2eFaultPhase, PoweroffHangsDuringQuitAndTheClientKillsTheWrapper) {
    job.write_job("  <job_duration>6</job_duration>\n");
    job.start_client({"--checkpoint-period", "1"});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    job.inject_faults(std::string("hang controlvm:poweroff ") + HOLD_SECONDS + " 1\n");
    ASSERT_TRUE(job.send_action("quit"));
    ASSERT_TRUE(wait_held("controlvm:poweroff"));
    ASSERT_TRUE(kill_wrapper());
    EXPECT_FALSE(job.exists("ganto_temporary_exit")) << "the killed run never left";
    EXPECT_EQ("running", job.machine_state());
    expect_completes();
}

// The same with the client's own deadline (--timeout) doing the kill.
TEST_F(E2eFaultPhase, PoweroffHangsDuringQuitUntilTheClientsTimeout) {
    job.write_job("  <job_duration>6</job_duration>\n");
    job.inject_faults(std::string("hang controlvm:poweroff ") + HOLD_SECONDS + " 1\n");
    job.start_client({"--checkpoint-period", "1", "--at", "3:quit"}, 20);
    E2E_SESSION timed_out = job.finish_client();
    kill_held_calls();
    ASSERT_EQ("killed", timed_out.outcome(0)) << timed_out.describe();
    ASSERT_EQ("timeout", timed_out.run(0)["killed_by"].str()) << timed_out.describe();
    EXPECT_EQ(std::string::npos, job.read_faults().find("hang ")) << "the power-off was called";
    // The emulator removed the machine left behind, its disk with it, as a
    // client clears the slot.
    EXPECT_TRUE(machine_removed(job));
    job.write_disk_image();
    expect_completes();
}

}  // namespace
