// What each controller keeps of its machine: state that belongs to one
// machine stays with its object, and the invariants it checks (which the
// build used by the tests keeps).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class VboxStateTest : public VboxFakeRunnerTest {
protected:
    // Names `machine` after `name`, registered as a run registers it, and
    // lets its state queries answer `state`.
    void register_as(VBOX_JOB_CONFIG& machine_config, VBOX_VM& machine, const std::string& name,
                     const std::string& state) {
        machine_config.job_vm_name = name;
        machine.set_command_runner(runner);
        CaptureStderr();
        ASSERT_EQ(0, machine.register_vm());
        GetCapturedStderr();
        runner.on(vbm_line("showvminfo \"" + name + "\" --machinereadable "),
                  "name=\"" + name + "\"\nVMState=\"" + state + "\"\n");
    }
};

TEST_F(VboxStateTest, EachMachineReportsItsOwnStateChanges) {
    VBOX_JOB_CONFIG other_config;
    VBOX_VM other{other_config};
    register_as(config, vm, "ganto_first", "running");
    register_as(other_config, other, "ganto_second", "running");

    CaptureStderr();
    vm.poll(true);
    other.poll(true);
    vm.poll(true);
    std::string log = GetCapturedStderr();

    // The second machine's first report is a change from "poweroff" too,
    // whatever the first one saw.
    EXPECT_EQ(2u,
              occurrences(log, " VM state change detected. (old = 'poweroff', new = 'running')\n"))
        << log;
    EXPECT_EQ(2u, occurrences(log, "state change")) << log;
}

// No command about the job's machine goes out before the machine is named:
// an operation that would send one stops the process.
TEST_F(VboxStateTest, CommandsAboutAnUnnamedMachineStopTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(vm.poll(false), "vm_name_");
    EXPECT_DEATH((void)vm.pause(), "vm_name_");
    EXPECT_DEATH((void)vm.set_cpu_usage(50), "vm_name_");
    EXPECT_TRUE(runner.commands().empty());
}

}  // namespace
