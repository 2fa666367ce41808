// Power control and state polling through canned VBoxManage answers: the
// state table, state-change logging, start, power-off with its kill path,
// pause and resume with the process priority.
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/time_util.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char STATE_QUERY[] = "VBoxManage -q showvminfo \"ganto_test\" --machinereadable ";

std::string state_output(const std::string& state) {
    return "name=\"ganto_test\"\nVMState=\"" + state + "\"\nVMStateChangeTime=\"2024-05-14\"\n";
}

// A child process that stands for the machine's process until killed.
class STAND_IN_PROCESS {
public:
    STAND_IN_PROCESS() {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) pause();
        }
    }
    ~STAND_IN_PROCESS() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    // The raw wait status once it has ended.
    int wait_status() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

class PowerTest : public VboxFakeRunnerTest {
protected:
    PowerTest() {
        config.job_vm_name = "ganto_test";
        name_registered_machine(vm, config, runner);
    }

    void capture() { CaptureStderr(); }
    std::string captured() { return GetCapturedStderr(); }
};

TEST_F(PowerTest, EveryStateSetsTheFiveFlags) {
    const struct {
        const char* state;
        bool online, suspended, saving, restoring, crashed;
    } cases[] = {
        {"running", true, false, false, false, false},
        {"paused", true, true, false, false, false},
        {"starting", true, false, false, false, false},
        {"stopping", true, false, false, false, false},
        {"saving", true, false, true, false, false},
        {"restoring", true, false, false, true, false},
        {"livesnapshotting", true, false, false, false, false},
        {"deletingsnapshotlive", true, false, false, false, false},
        {"deletingsnapshotlivepaused", true, false, false, false, false},
        {"aborted", false, false, false, false, true},
        {"gurumeditation", false, false, false, false, true},
        {"poweroff", false, false, false, false, false},
        {"saved", false, false, false, false, false},
    };
    // Each case follows each of the states that raise one of the flags, so
    // that every flag is seen set and cleared.
    const char* const before[] = {"paused", "saving", "restoring", "aborted"};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        for (const char* earlier : before) {
            runner.on(STATE_QUERY, state_output(earlier));
            runner.on(STATE_QUERY, state_output(cases[i].state));
            capture();
            vm.poll(false);
            vm.poll(false);
            captured();
            EXPECT_EQ(cases[i].online, vm.online()) << "case " << i << " after " << earlier;
            EXPECT_EQ(cases[i].suspended, vm.suspended()) << "case " << i << " after " << earlier;
            EXPECT_EQ(cases[i].saving, vm.saving()) << "case " << i << " after " << earlier;
            EXPECT_EQ(cases[i].restoring, vm.restoring()) << "case " << i << " after " << earlier;
            EXPECT_EQ(cases[i].crashed, vm.crashed()) << "case " << i << " after " << earlier;
        }
    }
    // The state query is neither traced nor retried.
    EXPECT_FALSE(slot.exists("vbox_trace.txt"));
    EXPECT_EQ(static_cast<int>(2 * 4 * sizeof(cases) / sizeof(cases[0])),
              runner.count(STATE_QUERY));
}

TEST_F(PowerTest, FailedOrUnreadableQueryLeavesTheFlags) {
    poll_into_state(vm, runner, "paused");
    const char* outputs[] = {"VBoxManage: error: busy (0x80bb0007)\nVMState=\"poweroff\"\n",
                             "name=\"ganto_test\"\n"};
    for (size_t i = 0; i < 2; ++i) {
        runner.on(STATE_QUERY, outputs[i]);
        capture();
        vm.poll(true);
        EXPECT_THAT(captured(), Not(HasSubstr("VM state change"))) << "case " << i;
        EXPECT_TRUE(vm.online() && vm.suspended()) << "case " << i;
    }
}

TEST_F(PowerTest, StateChangesAreLoggedOnlyWhenReporting) {
    const struct {
        const char* state;
        bool report;
        const char* change;       // the change line expected, or null
        const char* not_running;  // the not-running line expected, or null
    } steps[] = {
        {"running", true, " VM state change detected. (old = 'poweroff', new = 'running')\n", nullptr},
        {"running", true, nullptr, nullptr},
        {"paused", false, nullptr, nullptr},
        {"poweroff", true, " VM state change detected. (old = 'running', new = 'poweroff')\n",
         " VM is no longer is a running state. It is in 'poweroff'.\n"},
        {"poweroff", true, nullptr, " VM is no longer is a running state. It is in 'poweroff'.\n"},
        {"saved", false, nullptr, nullptr},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        runner.on(STATE_QUERY, state_output(steps[i].state));
        capture();
        vm.poll(steps[i].report);
        std::string log = captured();
        if (steps[i].change) {
            EXPECT_THAT(log, HasSubstr(steps[i].change)) << "step " << i;
        } else {
            EXPECT_THAT(log, Not(HasSubstr("state change"))) << "step " << i;
        }
        if (steps[i].not_running) {
            EXPECT_THAT(log, HasSubstr(steps[i].not_running)) << "step " << i;
        } else {
            EXPECT_THAT(log, Not(HasSubstr("running state"))) << "step " << i;
        }
    }
}

TEST_F(PowerTest, StartWaitsForTheProcessIdInTheLog) {
    const char START[] = "VBoxManage -q startvm \"ganto_test\" --type headless";
    runner.on(START, "VM \"ganto_test\" has been successfully started.\n");
    int polls = 0;
    clock.set_sleep_hook([&](double) {
        if (++polls == 3) {
            slot.write("ganto_test/Logs/VBox.log",
                       "00:00:00.5 Executable: /usr/lib/virtualbox/VBoxHeadless\n"
                       "00:00:00.5 Process ID: 4242\n00:00:00.6 Package type: LINUX\n");
        }
    });
    capture();
    EXPECT_EQ(0, vm.start());
    std::string log = captured();
    EXPECT_EQ(4242, vm.vm_pid());
    EXPECT_EQ((std::vector<double>{1, 1, 1}), clock.sleeps());
    EXPECT_THAT(log, HasSubstr(" Starting VM.\n"));
    EXPECT_THAT(log, HasSubstr(" Successfully started VM. (PID = '4242')\n"));
    EXPECT_EQ(1, runner.count(START));
    EXPECT_THAT(slot.read("VBox.log"), HasSubstr("Process ID: 4242\n"));
}

TEST_F(PowerTest, StartInAWindowAndStartFailures) {
    config.headless = false;
    const char START[] = "VBoxManage -q startvm \"ganto_test\"";
    runner.on(START, "VBoxManage: error: no such machine (0x80bb0001)\n");
    capture();
    EXPECT_EQ(static_cast<int>(0x80bb0001u), vm.start());
    EXPECT_THAT(captured(), HasSubstr(" VM failed to start.\n"));
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(1, runner.count(START));

    runner.on(START, "started\n");
    slot.write("ganto_test/Logs/VBox.log", "00:00:00.5 Process ID: \n");
    capture();
    EXPECT_EQ(-182, vm.start());
    EXPECT_THAT(captured(), HasSubstr(" VM failed to start.\n"));
    EXPECT_EQ(std::vector<double>(46, 1.0), clock.sleeps());
    EXPECT_EQ(0, vm.vm_pid());
}

TEST_F(PowerTest, PoweroffOfAMachineThatIsNotOnline) {
    capture();
    EXPECT_EQ(0, vm.poweroff());
    std::string log = captured();
    EXPECT_THAT(log, HasSubstr(" Powering off VM.\n"));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));
    EXPECT_TRUE(runner.commands().empty());
}

TEST_F(PowerTest, PoweroffWaitsUntilTheMachineHasStopped) {
    poll_into_state(vm, runner, "running");
    runner.on("VBoxManage -q controlvm \"ganto_test\" poweroff", "");
    runner.on(STATE_QUERY, state_output("stopping"));
    runner.on(STATE_QUERY, state_output("stopping"));
    runner.on(STATE_QUERY, state_output("poweroff"));
    capture();
    EXPECT_EQ(0, vm.poweroff());
    EXPECT_THAT(captured(), HasSubstr(" Successfully powered off VM.\n"));
    EXPECT_EQ((std::vector<double>{1, 1}), clock.sleeps());
    EXPECT_FALSE(vm.online());
}

TEST_F(PowerTest, MachineThatWillNotStopIsKilled) {
    STAND_IN_PROCESS machine;
    learn_process_id(vm, machine.pid());
    poll_into_state(vm, runner, "running");
    runner.on(STATE_QUERY, state_output("running"));
    capture();
    EXPECT_EQ(0, vm.poweroff());
    std::string log = captured();
    EXPECT_THAT(log, HasSubstr(" VM did not power off when requested.\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    int status = machine.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    double waited = 0;
    for (double s : clock.sleeps()) waited += s;
    EXPECT_GE(waited, 299);
    EXPECT_LE(waited, 301);
}

TEST_F(PowerTest, FailedPoweroffRequestKillsAtOnce) {
    STAND_IN_PROCESS machine;
    learn_process_id(vm, machine.pid());
    poll_into_state(vm, runner, "running");
    runner.on("VBoxManage -q controlvm \"ganto_test\" poweroff", "error (0x80bb0007)\n");
    capture();
    EXPECT_EQ(0, vm.poweroff());
    EXPECT_THAT(captured(), HasSubstr(" VM was successfully terminated.\n"));
    EXPECT_EQ(0, runner.count(STATE_QUERY));
    int status = machine.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(PowerTest, WithoutAProcessIdNothingIsSignalled) {
    poll_into_state(vm, runner, "running");
    runner.on("VBoxManage -q controlvm \"ganto_test\" poweroff", "error (0x80004005)\n");
    capture();
    EXPECT_EQ(-164, vm.poweroff());
    EXPECT_THAT(captured(), HasSubstr(" VM was NOT successfully terminated.\n"));
}

TEST_F(PowerTest, StopSavesTheState) {
    poll_into_state(vm, runner, "running");
    runner.on("VBoxManage -q controlvm \"ganto_test\" savestate", "");
    runner.on(STATE_QUERY, state_output("saved"));
    capture();
    EXPECT_EQ(0, vm.stop());
    std::string log = captured();
    EXPECT_THAT(log, HasSubstr(" Stopping VM.\n"));
    EXPECT_THAT(log, HasSubstr(" Successfully stopped VM.\n"));
}

TEST_F(PowerTest, PauseAndResumeSetTheFlagAndThePriority) {
    STAND_IN_PROCESS machine;
    learn_process_id(vm, machine.pid());
    capture();
    EXPECT_EQ(0, vm.pause());
    EXPECT_TRUE(vm.suspended());
    EXPECT_EQ(0, getpriority(PRIO_PROCESS, machine.pid()));
    EXPECT_EQ(0, vm.resume());
    EXPECT_FALSE(vm.suspended());
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, machine.pid()));
    std::string log = captured();
    EXPECT_THAT(log, HasSubstr(" Restoring VM Process priority.\n"));
    EXPECT_THAT(log, HasSubstr(" Lowering VM Process priority.\n"));
    EXPECT_EQ(1, runner.count("VBoxManage -q controlvm \"ganto_test\" pause"));
    EXPECT_EQ(1, runner.count("VBoxManage -q controlvm \"ganto_test\" resume"));

    runner.on("VBoxManage -q controlvm \"ganto_test\" pause", "failed (0x80004005)\n");
    capture();
    EXPECT_NE(0, vm.pause());
    captured();
    EXPECT_FALSE(vm.suspended());
    EXPECT_EQ(1 + 6, runner.count("VBoxManage -q controlvm \"ganto_test\" pause"));
}

TEST_F(PowerTest, PrioritiesAreLeftAloneWithoutAProcessId) {
    capture();
    vm.lower_vm_process_priority();
    vm.reset_vm_process_priority();
    EXPECT_EQ("", captured());
}

TEST_F(PowerTest, VanishedMachineProcessIsReported) {
    STAND_IN_PROCESS machine;
    learn_process_id(vm, machine.pid());
    kill(machine.pid(), SIGKILL);
    machine.wait_status();
    runner.on(STATE_QUERY, state_output("running"));
    capture();
    vm.poll(false);
    EXPECT_THAT(captured(),
                HasSubstr(" Status Report: virtualbox/vboxheadless is no longer running.\n"));
}

}  // namespace

namespace {

// Against the VirtualBox stand-in: a real machine process, its log and its
// states.
class PowerSimTest : public VboxSimMachineTest {
protected:
    // Polls (with short real pauses) until the machine reports `state`.
    bool poll_until(const std::string& state) {
        for (int i = 0; i < 200; ++i) {
            CaptureStderr();
            vm.poll(false);
            GetCapturedStderr();
            if (env.vboxmanage("showvminfo ganto_sim --machinereadable")
                    .find("VMState=\"" + state + "\"") != std::string::npos) {
                CaptureStderr();
                vm.poll(false);
                GetCapturedStderr();
                return true;
            }
            usleep(20000);
        }
        return false;
    }

    int start_machine() {
        CaptureStderr();
        int retval = vm.start();
        start_log = GetCapturedStderr();
        return retval;
    }

    std::string start_log;
};

TEST_F(PowerSimTest, LifeCycleOfARunningMachine) {
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_GT(vm.vm_pid(), 0);
    EXPECT_THAT(env.read("ganto_sim/Logs/VBox.log"),
                HasSubstr("Process ID: " + std::to_string(vm.vm_pid()) + "\n"));
    EXPECT_THAT(start_log, HasSubstr(" Successfully started VM. (PID = '" +
                                     std::to_string(vm.vm_pid()) + "')\n"));

    ASSERT_TRUE(poll_until("running"));
    CaptureStderr();
    vm.poll(true);
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr(" VM state change detected. (old = 'poweroff', new = 'running')\n"));
    EXPECT_TRUE(vm.online() && !vm.suspended() && !vm.crashed());

    CaptureStderr();
    vm.lower_vm_process_priority();
    ASSERT_EQ(0, vm.pause());
    GetCapturedStderr();
    EXPECT_EQ(0, getpriority(PRIO_PROCESS, vm.vm_pid()));
    ASSERT_TRUE(poll_until("paused"));
    EXPECT_TRUE(vm.online() && vm.suspended());

    CaptureStderr();
    ASSERT_EQ(0, vm.resume());
    GetCapturedStderr();
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, vm.vm_pid()));
    ASSERT_TRUE(poll_until("running"));
    EXPECT_TRUE(vm.online() && !vm.suspended());

    CaptureStderr();
    EXPECT_EQ(0, vm.poweroff());
    std::string log = GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" Successfully powered off VM.\n"));
    EXPECT_FALSE(vm.online());
    EXPECT_FALSE(vm.crashed());
    EXPECT_THAT(env.vboxmanage("showvminfo ganto_sim --machinereadable"),
                HasSubstr("VMState=\"poweroff\""));
}

TEST_F(PowerSimTest, StatesOfStartingSavedRestoringAndAborted) {
    const struct {
        const char* state;
        bool online, suspended, saving, restoring, crashed;
    } expected[] = {
        {"starting", true, false, false, false, false},
        {"saved", false, false, false, false, false},
        {"restoring", true, false, false, true, false},
        {"aborted", false, false, false, false, true},
    };
    auto check = [&](size_t row) {
        ASSERT_TRUE(poll_until(expected[row].state)) << expected[row].state;
        EXPECT_EQ(expected[row].online, vm.online()) << expected[row].state;
        EXPECT_EQ(expected[row].suspended, vm.suspended()) << expected[row].state;
        EXPECT_EQ(expected[row].saving, vm.saving()) << expected[row].state;
        EXPECT_EQ(expected[row].restoring, vm.restoring()) << expected[row].state;
        EXPECT_EQ(expected[row].crashed, vm.crashed()) << expected[row].state;
    };

    env.set_faults("stuck-starting\n");
    ASSERT_EQ(0, start_machine()) << start_log;
    check(0);
    CaptureStderr();
    EXPECT_EQ(0, vm.poweroff());
    GetCapturedStderr();
    env.set_faults("");
    vm = VBOX_VM(config);  // the next start is a new machine run's
    name_registered_machine(vm, config);
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_TRUE(poll_until("running"));

    CaptureStderr();
    EXPECT_EQ(0, vm.stop());
    EXPECT_THAT(GetCapturedStderr(), HasSubstr(" Successfully stopped VM.\n"));
    check(1);

    env.set_faults("stuck-starting\n");
    vm = VBOX_VM(config);  // the next start is a new machine run's
    name_registered_machine(vm, config);
    ASSERT_EQ(0, start_machine()) << start_log;
    check(2);

    ASSERT_EQ(0, kill(vm.vm_pid(), SIGKILL));
    check(3);
}

TEST_F(PowerSimTest, MachineThatIgnoresThePowerOffIsKilled) {
    env.set_faults("ignore-poweroff\n");
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_TRUE(poll_until("running"));
    CaptureStderr();
    EXPECT_EQ(0, vm.poweroff());
    std::string log = GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" VM did not power off when requested.\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    double waited = 0;
    for (double s : clock.sleeps()) waited += s;
    EXPECT_GE(waited, 299);
    EXPECT_TRUE(poll_until("aborted"));
    EXPECT_TRUE(vm.crashed());
}

TEST_F(PowerSimTest, RefusedPowerOffKillsAtOnce) {
    env.set_faults("refuse-poweroff\n");
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_TRUE(poll_until("running"));
    clock.clear_sleeps();
    CaptureStderr();
    EXPECT_EQ(0, vm.poweroff());
    std::string log = GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" Error in poweroff VM for VM: -2135228413\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(poll_until("aborted"));
}

TEST_F(PowerSimTest, StartWithoutAProcessIdInTheLogTimesOut) {
    env.set_faults("no-pid\n");
    EXPECT_EQ(-182, start_machine());
    EXPECT_EQ(std::vector<double>(46, 1.0), clock.sleeps());
    EXPECT_EQ(0, vm.vm_pid());
    EXPECT_THAT(start_log, HasSubstr(" VM failed to start.\n"));
}

TEST_F(PowerSimTest, RefusedStartGivesTheResultCode) {
    env.set_faults("start-fail VERR_VMX_NO_VMX\n");
    EXPECT_EQ(static_cast<int>(0x80004005u), start_machine());
    EXPECT_THAT(start_log, HasSubstr(" Error in start VM for VM: -2147467259\n"));
    EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
