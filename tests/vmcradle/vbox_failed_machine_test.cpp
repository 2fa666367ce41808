// A machine that failed without stopping (guru meditation: its process holds
// it without running it) is taken down: powered off, or its process killed
// when VirtualBox does not let it go, and the job then ends as for any
// crashed machine, within seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/child_run.h"
#include "tests/support/result_code_text.h"
#include "tests/support/supervisor_harness.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;
using testing::Not;

namespace {

std::string state_output(const std::string& name, const std::string& state) {
    return "name=\"" + name + "\"\nVMState=\"" + state + "\"\n";
}

// How a stuck machine answers the power-off request.
struct STUCK_CASE {
    const char* what;
    std::function<void(VBOX_FAKE_RUNNER&, const std::string& poweroff)> answer;
    bool killed;
    double waited;  // seconds of waiting before the machine was let go
    const char* line;
};

class StuckMachineTest : public VboxFakeRunnerTest {
protected:
    StuckMachineTest() {
        config.job_vm_name = "ganto_test";
        name_registered_machine(vm, config, runner);
    }
};

TEST_F(StuckMachineTest, IsPoweredOffOrKilledWithinSeconds) {
    const std::string query = vbm_line("showvminfo \"ganto_test\" --machinereadable ");
    const std::string stuck = state_output("ganto_test", "gurumeditation");
    const std::string aborted = state_output("ganto_test", "aborted");
    const STUCK_CASE cases[] = {
        {"taken",
         [&](VBOX_FAKE_RUNNER& runner, const std::string& poweroff) {
             runner.on(poweroff, "0%...100%\n");
             runner.on(query, state_output("ganto_test", "poweroff"));
         },
         false, 0, " Successfully powered off VM.\n"},
        {"refused",
         [&](VBOX_FAKE_RUNNER& runner, const std::string& poweroff) {
             runner.on(poweroff,
                       "VBoxManage: error: Details: code " + named_code(VBOX_E_VM_ERROR) + "\n", 1);
             runner.on(query, aborted);
         },
         true, 0, " VM was successfully terminated.\n"},
        // Taken, yet the machine stays stuck: it will not move by itself, so
        // the wait is short; VirtualBox lets it go once its process is killed.
        {"taken but still stuck",
         [&](VBOX_FAKE_RUNNER& runner, const std::string& poweroff) {
             runner.on(poweroff, "0%...100%\n");
             for (int poll = 0; poll <= 10; ++poll) runner.on(query, stuck);
             runner.on(query, aborted);
         },
         true, 10, " VM was successfully terminated.\n"},
        {"request hangs",
         [&](VBOX_FAKE_RUNNER& runner, const std::string& poweroff) {
             runner.time_out(poweroff);
             runner.on(query, aborted);
         },
         true, 0, " VM was successfully terminated.\n"},
    };
    for (const STUCK_CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_runner();
        clock.clear_sleeps();
        BACKGROUND_CHILD machine;
        CHILD_SPEC spec;
        spec.body = [] {
            for (;;) ::pause();
            return 0;
        };
        ASSERT_TRUE(machine.start(spec, slot.slot_file("machine.out")));
        // Each case is a new run of the wrapper, with a machine log of its own.
        std::filesystem::remove_all("ganto_test");
        std::filesystem::remove("VBox.log");
        vm = VBOX_VM(config);
        vm.set_command_runner(runner);
        name_registered_machine(vm, config, runner);
        learn_process_id(vm, machine.pid());
        runner.on(query, stuck);
        vm.poll(false);
        ASSERT_TRUE(vm.stuck() && vm.crashed() && !vm.online());
        const std::string poweroff = vbm_line("controlvm \"ganto_test\" poweroff");
        c.answer(runner, poweroff);

        testing::internal::CaptureStderr();
        EXPECT_EQ(0, vm.poweroff());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, runner.count(poweroff)) << "VirtualBox is asked to power it off first";
        EXPECT_THAT(log, HasSubstr(c.line));
        EXPECT_FALSE(vm.stuck() || vm.online()) << "VirtualBox has let the machine go";
        double waited = 0;
        for (double s : clock.sleeps()) waited += s;
        EXPECT_NEAR(c.waited, waited, 1e-9);
        // One that was not killed outlives a short wait.
        CHILD_RESULT end = machine.finish(c.killed ? 10 : 0.2);
        EXPECT_EQ(c.killed, !end.timed_out && end.signal_number() == SIGKILL) << end.describe();
    }
}

const std::string VM = "\"" + SUPERVISOR_HARNESS::job_vm_name() + "\"";

// Index of the first command containing `part`, -1 when none does.
int position(const std::vector<std::string>& commands, const std::string& part) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

// The machine gets stuck while it is supervised; the job has no duration, so
// only the failure can make the end premature.
TEST(FailedMachineJobTest, StuckMachineIsTakenDownAndTheJobEndsWithinSeconds) {
    const struct {
        const char* what;
        bool poweroff_refused;
    } cases[] = {{"power-off taken", false}, {"power-off refused", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SUPERVISOR_HARNESS job;
        job.write_job("");
        if (c.poweroff_refused) {
            job.model.failures["controlvm " + VM + " poweroff"] =
                "VBoxManage: error: Details: code " + named_code(VBOX_E_VM_ERROR) + "\n";
        }
        double stuck_at = 0;
        job.at_elapsed(5, [&] {
            job.change_machine_state("gurumeditation");
            stuck_at = job.clock.now();
        });
        job.at_elapsed(400, [&] { job.send_control("<abort/>"); });
        job.run();
        EXPECT_EQ(1, job.exit_count());
        // The stand-in for the machine's process is this test's child, so
        // the supervisor may collect how a killed one ended, if it has ended
        // by then; nothing else than a premature end will do.
        if (c.poweroff_refused && job.exit_status() == 128 + SIGKILL) {
            SUCCEED() << "the killed stand-in was collected";
        } else {
            EXPECT_EQ(194, job.exit_status());
        }
        EXPECT_THAT(job.log(), HasSubstr(" VM Premature Shutdown Detected.\n"));
        EXPECT_THAT(job.log(), Not(HasSubstr("Virtual machine exited.")));
        EXPECT_LT(job.clock.now() - stuck_at, 30) << "the end is seconds, not minutes, away";

        const std::vector<std::string> commands = job.commands();
        int poweroff = position(commands, "controlvm " + VM + " poweroff");
        int removal = position(commands, "unregistervm " + VM);
        ASSERT_GE(poweroff, 0);
        EXPECT_LT(poweroff, removal) << "taken down before it is removed";
        EXPECT_FALSE(job.model.registered);
        EXPECT_EQ(c.poweroff_refused,
                  job.log().find(" VM was successfully terminated.\n") != std::string::npos);
    }
}

// An earlier run left the machine stuck: it is powered off before it is
// started again.
TEST(FailedMachineJobTest, MachineFoundStuckIsPoweredOffBeforeItStarts) {
    SUPERVISOR_HARNESS job;
    job.write_job("<job_duration>5</job_duration>");
    job.model.state = "gurumeditation";
    job.run();
    EXPECT_EQ(0, job.exit_status());
    const std::vector<std::string> commands = job.commands();
    int poweroff = position(commands, "controlvm " + VM + " poweroff");
    ASSERT_GE(poweroff, 0);
    EXPECT_LT(poweroff, position(commands, "startvm " + VM));
}

}  // namespace
