// Fault injection of the stand-in: failing and hanging calls, odd releases
// and host answers, and machines that will not start, report or stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include "tests/support/result_code_text.h"
#include "tests/support/vboxsim_harness.h"

namespace {

// Seconds as a fraction from the monotonic clock, so a change of the system time during a test
// cannot distort a measured wait. Only differences between two readings mean anything: 5 s and
// 300000000 ns read as 5.3.
double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class SimFaults : public ::testing::Test {
protected:
    SIM_RESULT vbm(const std::vector<std::string>& args) const { return sim.run(args); }
    // Reads the log afresh on each call, so it shows what has been written so far. The path is
    // fixed to a machine named "vm".
    std::string log() const { return sim.read("slot/vm/Logs/VBox.log"); }

    VBOXSIM_HARNESS sim;
};

TEST_F(SimFaults, FailEntriesFailTheirNextCalls) {
    sim.create_machine("vm");
    struct Case {
        const char* entry;
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {"fail showvminfo 2 session-lock",
         {"showvminfo", "vm", "--machinereadable"},
         "The machine 'vm' is already locked for a session (or being unlocked)\nVBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"},
        {"fail --version 2 no-service",
         {"--version"},
         "Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed"},
        {"fail version 2 rpc-unavailable", {"--version"}, "RPC_S_SERVER_UNAVAILABLE (0x800706BA)"},
        {"fail controlvm:pause 2 call-failed", {"controlvm", "vm", "pause"}, "(0x800706BE)"},
        {"fail list:hostinfo 2 0x80bb0010 Timed out\\nwaiting",
         {"list", "hostinfo"},
         "Timed out\nVBoxManage: error: waiting\nVBoxManage: error: Details: code VBOX_E_TIMEOUT (0x80bb0010)"},
        {"fail * 2 output broken (0x80bb0007)", {"list", "extpacks"}, "broken (0x80bb0007)\n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string("# injected\n") + cases[i].entry + "\n");
        SIM_RESULT plain = vbm({"list", "vms"});
        // An unrelated "list vms" must pass untouched, except under the * entry, where it fails
        // and uses up one of the two counts. The loop below therefore starts at 1 in that case and
        // makes one call instead of two.
        bool hits_everything = std::string(cases[i].entry).find(" * ") != std::string::npos;
        EXPECT_EQ(plain.status == 0, !hits_everything) << i << plain.all();
        for (int call = hits_everything ? 1 : 0; call < 2; ++call) {
            SIM_RESULT failed = vbm(cases[i].args);
            EXPECT_EQ(failed.status, 1) << i << " call " << call;
            EXPECT_NE(failed.err.find(cases[i].text), std::string::npos)
                << i << " call " << call << failed.all();
        }
        // The third call is judged by its text and not by its status, because pausing a machine
        // that is not running fails anyway. The file must then hold only the comment: a spent
        // entry is removed and other lines stay.
        SIM_RESULT after = vbm(cases[i].args);
        EXPECT_EQ(after.all().find(cases[i].text), std::string::npos) << i << after.all();
        EXPECT_EQ(sim.read("home/vboxsim-faults"), "# injected\n") << i;
    }
}

TEST_F(SimFaults, AlwaysEntriesStayAndHangsWaitFirst) {
    // The hang entry gives the wait in seconds and then a count, so it delays one call and is
    // removed. The call still succeeds after the wait. The "always" entry has no count to use up
    // and must still be in the file at the end.
    sim.set_faults("fail list:extpacks always no-service\nhang --version 0.3 1\n");
    for (int call = 0; call < 3; ++call) EXPECT_EQ(vbm({"list", "extpacks"}).status, 1) << call;
    double started = now();
    SIM_RESULT version = vbm({"--version"});
    EXPECT_GE(now() - started, 0.3);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(sim.read("home/vboxsim-faults"), "fail list:extpacks always no-service\n");
}

// A hang "forever" lasts until the caller's own time limit kills the call;
// its count is taken all the same, so the next call answers.
TEST_F(SimFaults, HangForeverLastsUntilTheCallIsKilled) {
    sim.set_faults("hang --version forever 1\n");
    // The timeout command exits with 124 when it has to end the call, which tells a real hang from
    // an ordinary failure. The fault file is already empty afterwards, so the count was taken
    // before the wait began.
    SIM_RESULT hung = sim.run_shell("timeout 0.5 VBoxManage --version");
    EXPECT_EQ(hung.status, 124) << hung.all();
    EXPECT_EQ(sim.read("home/vboxsim-faults"), "");
    EXPECT_EQ(vbm({"--version"}).status, 0);
}

TEST_F(SimFaults, HostAnswersCanBeBroken) {
    // Each row gives text that must appear and text that must not, and all of them expect status
    // 0. These are calls that succeed but give an odd or incomplete answer, which a caller can
    // notice only by reading the output.
    struct Case {
        const char* entry;
        std::vector<std::string> args;
        const char* present;
        const char* absent;
    } cases[] = {
        {"no-guest-additions",
         {"list", "systemproperties"},
         "\nDefault Guest Additions ISO:     \n",
         "VBoxGuestAdditions"},
        {"hostinfo-no-processor-count",
         {"list", "hostinfo"},
         "Processor online count: ",
         "\nProcessor count:"},
        {"vboxdrv-warning",
         {"--version"},
         "WARNING: The vboxdrv kernel module is not loaded.",
         "(0x"},
        {"no-extpack", {"list", "extpacks"}, "Extension Packs: 0\n", "VBoxVRDP"},
        {"version 4.3.0", {"--version"}, "4.3.0r", "7.0.14"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string(cases[i].entry) + "\n");
        SIM_RESULT r = vbm(cases[i].args);
        EXPECT_EQ(r.status, 0) << i;
        EXPECT_NE(r.out.find(cases[i].present), std::string::npos) << i << r.out;
        EXPECT_EQ(r.out.find(cases[i].absent), std::string::npos) << i << r.out;
    }
    sim.set_faults("vboxdrv-warning\n");
    // The warning ends in "fixed." and a newline, 7 characters, so adding 7 to its last position
    // leaves only what follows. The version line must come after the warning, as the last thing
    // printed.
    EXPECT_EQ(vbm({"--version"}).out.substr(vbm({"--version"}).out.rfind("fixed.\n") + 7),
              "7.0.14r161095\n");
}

TEST_F(SimFaults, LogMarkerIsWrittenWhileTheMachineRuns) {
    sim.create_machine("vm");
    sim.set_faults("log-marker VERR_VMX_MSR_LOCKED_OR_DISABLED\n");
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    EXPECT_NE(log().find(" VERR_VMX_MSR_LOCKED_OR_DISABLED\n"), std::string::npos) << log();
    EXPECT_EQ(sim.state("vm"), "running");
}

TEST_F(SimFaults, StartFailureLeavesTheMarkerAndNoRunningMachine) {
    sim.create_machine("vm");
    struct Case {
        // The same failed start gives status 1 under 7.0.14 but 0 under 4.3.12. In both cases the
        // error text, the machine state and the log tell the truth, so a caller cannot rely on the
        // status. Each round ends powered off, which lets the next one start the same machine.
        const char* version;
        int status;
    } cases[] = {{"7.0.14r161095", 1}, {"4.3.12r93733", 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string("version ") + cases[i].version +
                       "\nstart-fail VERR_SVM_DISABLED\n");
        SIM_RESULT r = vbm({"startvm", "vm", "--type", "headless"});
        EXPECT_EQ(r.status, cases[i].status) << i << r.all();
        EXPECT_NE(r.out.find("Waiting for VM \"vm\" to power on..."), std::string::npos) << i;
        EXPECT_EQ(r.out.find("successfully started"), std::string::npos) << i;
        EXPECT_NE(
            r.err.find(
                "(VERR_SVM_DISABLED)\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)"),
            std::string::npos)
            << i << r.err;
        EXPECT_EQ(sim.state("vm"), "poweroff") << i;
        std::string text = log();
        EXPECT_NE(text.find("Process ID: "), std::string::npos) << i;
        EXPECT_NE(text.find("Power up failed (vrc=VERR_SVM_DISABLED"), std::string::npos)
            << i << text;
    }
}

TEST_F(SimFaults, MachineWithoutProcessIdStillRuns) {
    sim.create_machine("vm");
    sim.set_faults("no-pid\n");
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    EXPECT_EQ(sim.state("vm"), "running");
    // The log is still written up to its usual "Executable: " entry and lacks only the process id,
    // so a missing id does not mean that the machine failed to start.
    EXPECT_NE(log().find("Executable: "), std::string::npos);
    EXPECT_EQ(log().find("Process ID:"), std::string::npos);
}

TEST_F(SimFaults, StuckMachineNeverLeavesStarting) {
    sim.create_machine("vm");
    sim.set_faults("stuck-starting\n");
    // The guest script would log "booted" at once if the guest ran. After half a second its
    // absence shows that a machine held in "starting" never got as far as its guest.
    sim.write("home/vboxsim-guest", "at 0 log booted\n");
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    ::usleep(500000);
    EXPECT_EQ(sim.state("vm"), "starting");
    EXPECT_EQ(log().find("booted"), std::string::npos);
    EXPECT_NE(vbm({"controlvm", "vm", "pause"}).err.find(code_in_parens(VBOX_E_INVALID_VM_STATE)),
              std::string::npos);
    // Pausing is refused in this state, but powering off must still work, or a stuck machine could
    // not be cleared away.
    EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);
    EXPECT_EQ(sim.state("vm"), "poweroff");
}

TEST_F(SimFaults, PowerOffCanBeRefusedOrIgnored) {
    sim.create_machine("vm");
    ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
    // The faults are set after the start, so they affect a machine that is already running. A
    // refused power-off fails with a code, while an ignored one returns 0 and prints no code
    // although the machine runs on. Only the state tells whether it has stopped.
    sim.set_faults("refuse-poweroff\n");
    SIM_RESULT refused = vbm({"controlvm", "vm", "poweroff"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(code_in_parens(VBOX_E_VM_ERROR)), std::string::npos)
        << refused.all();
    EXPECT_EQ(sim.state("vm"), "running");
    sim.set_faults("ignore-poweroff\n");
    SIM_RESULT ignored = vbm({"controlvm", "vm", "poweroff"});
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(ignored.all().find("(0x"), std::string::npos);
    EXPECT_EQ(sim.state("vm"), "running");
    sim.set_faults("");
    EXPECT_EQ(vbm({"controlvm", "vm", "poweroff"}).status, 0);
    EXPECT_EQ(sim.state("vm"), "poweroff");
}

// A machine in guru meditation keeps its process and session, refuses what
// needs a running machine, and ends when powered off (or, without a guest to
// power down, aborted by a signal); then it can be removed.
TEST_F(SimFaults, GuruMeditationHoldsTheSessionUntilTheMachineEnds) {
    sim.create_machine("vm");
    const struct {
        const char* ending;
        const char* state;
    } rows[] = {{"controlvm poweroff", "poweroff"}, {"SIGTERM", "aborted"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ending);
        // Clears the guru-meditation entry left by the previous row, so that the machine first
        // starts normally and fails only once the entry is set again.
        sim.set_faults("");
        ASSERT_EQ(vbm({"startvm", "vm"}).status, 0);
        sim.set_faults("guru-meditation\n");
        ASSERT_TRUE(sim.wait_for_state("vm", "gurumeditation", 10)) << sim.state("vm");
        EXPECT_NE(vbm({"showvminfo", "vm"}).out.find("State:           guru meditation (since "),
                  std::string::npos);
        EXPECT_NE(log().find("VCPU0: Guru Meditation"), std::string::npos) << log();
        EXPECT_NE(log().find("Console: Machine state changed to 'Stuck'"), std::string::npos)
            << log();
        // The process id is taken while the machine is still held, because it is needed after the
        // machine has ended, to see that the process has gone.
        int pid = sim.machine_pid("vm");
        ASSERT_GT(pid, 0);
        EXPECT_NE(vbm({"controlvm", "vm", "pause"}).err.find("not running (machine state: Stuck)"),
                  std::string::npos);
        EXPECT_NE(vbm({"unregistervm", "vm"}).err.find(code_in_parens(VBOX_E_INVALID_OBJECT_STATE)),
                  std::string::npos);
        // Wrapping the literal in std::string compares the characters. Two plain char pointers
        // would be compared by address.
        if (row.state == std::string("poweroff")) {
            SIM_RESULT off = vbm({"controlvm", "vm", "poweroff"});
            EXPECT_EQ(off.status, 0) << off.all();
            EXPECT_EQ(off.err, "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n");
        } else {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        EXPECT_TRUE(sim.wait_for_state("vm", row.state, 10)) << sim.state("vm");
        // Signal 0 delivers nothing and only asks whether the process exists. The state can change
        // before the process has gone, so this is waited for separately.
        EXPECT_TRUE(sim.wait_until([&] { return ::kill(pid, 0) != 0; }, 10))
            << "machine process still there";
    }
    // The disk is still attached here, unlike in the tests that remove the controller first, so
    // --delete takes it along and the list of hard disks ends up empty. The floppy image is not
    // covered and has to be closed by its own command.
    SIM_RESULT removed = vbm({"unregistervm", "vm", "--delete"});
    EXPECT_EQ(removed.status, 0) << removed.all();
    EXPECT_EQ(vbm({"closemedium", "floppy", sim.slot() + "/vm_floppy.img"}).status, 0);
    EXPECT_EQ(vbm({"list", "vms"}).out, "");
    EXPECT_EQ(vbm({"list", "hdds"}).out, "");
}

TEST_F(SimFaults, UnknownDirectivesAreReported) {
    // The first line has a misspelt directive and the second a count that is not a number. Each is
    // reported on standard error with its line number, and the call itself still succeeds, so a
    // typing error in a fault file shows up instead of quietly injecting nothing.
    sim.set_faults("fial showvminfo 1 session-lock\nfail showvminfo zero session-lock\n");
    SIM_RESULT r = vbm({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("vboxsim-faults line 1: unknown directive 'fial'"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vboxsim-faults line 2: malformed 'fail' entry"), std::string::npos)
        << r.err;
}

}  // namespace
