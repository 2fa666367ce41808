// Throttles and network accounting: the CPU cap and bandwidth commands per
// VirtualBox version, preferences turned into throttles, the network cable,
// the traffic counters and the never-decreasing CPU time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "api/app_init_data.h"
#include "lib/time_util.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/vboxconfig_sim_job.h"
#include "tests/support/wait_until.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Checks how limits are turned into VBoxManage commands and how traffic and CPU figures are read
// back. Most tests run against a fake runner and compare complete command lines; the version
// string and the `online` flag of the VM object decide which command is expected. Preferences take
// the longest way, from the global preferences through set_throttles to the CPU cap and the
// bandwidth limit. The last test applies the same settings to a running simulated machine and
// reads them back from VirtualBox itself.
const char SENT[] =
    "VBoxManage -q debugvm \"ganto_vm\" statistics --pattern \"/Devices/*/TransmitBytes\" ";
// The star in the pattern can match several devices, which is why the reader has to add up
// counters.
const char RECEIVED[] =
    "VBoxManage -q debugvm \"ganto_vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" ";

class VboxThrottleTest : public VboxFakeRunnerTest {
protected:
    void SetUp() override {
        config.job_vm_name = "ganto_vm";
        name_registered_machine(vm, config, runner);
        ASSERT_EQ(0, discover_virtualbox(vm, runner, "4.3.12r93733"));
    }
};

// The percentage goes into the command as it is, and the log line names the same number.
TEST_F(VboxThrottleTest, CpuCapCommand) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.set_cpu_usage(75), 0);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_THAT(runner.commands(),
                ElementsAre("VBoxManage -q controlvm \"ganto_vm\" cpuexecutioncap 75 "));
    EXPECT_THAT(log, HasSubstr(" Setting CPU throttle for VM. (75%)\n"));
}

TEST_F(VboxThrottleTest, NetworkLimitCommandDependsOnVirtualBoxVersion) {
    const struct {
        const char* version;
        int kilobytes;
        const char* command;
        const char* log;
    } cases[] = {
        {"4.3.12r93733", 20,
         "VBoxManage -q bandwidthctl \"ganto_vm\" set \"ganto_vm_net\" --limit 20K ", "(20KB)"},
        {"4.2.1", 0, "VBoxManage -q bandwidthctl \"ganto_vm\" set \"ganto_vm_net\" --limit 1024G ",
         "(1024GB)"},
        {"4.2.0", 20, "VBoxManage -q modifyvm \"ganto_vm\" --nicspeed1 20 ", "(20KB)"},
        {"4.2.0", 0, "VBoxManage -q modifyvm \"ganto_vm\" --nicspeed1 0 ", "(1024GB)"},
        {"4.1.30", 50, "VBoxManage -q modifyvm \"ganto_vm\" --nicspeed1 50 ", "(50KB)"},
        {"unknown", 50, "VBoxManage -q modifyvm \"ganto_vm\" --nicspeed1 50 ", "(50KB)"},
    };
    for (const auto& c : cases) {
        fresh_runner();
        ASSERT_EQ(0, discover_virtualbox(vm, runner, c.version));

        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.set_network_usage(c.kilobytes), 0);
        std::string log = testing::internal::GetCapturedStderr();

        std::string name = std::string(c.version) + " " + std::to_string(c.kilobytes);
        EXPECT_EQ(runner.commands(), std::vector<std::string>{c.command}) << name;
        EXPECT_THAT(log, HasSubstr(std::string(" Setting network throttle for VM. ") + c.log))
            << name;
    }
}

TEST_F(VboxThrottleTest, PreferencesBecomeCpuCapAndBandwidth) {
    const std::string cap = "VBoxManage -q controlvm \"ganto_vm\" cpuexecutioncap ";
    const std::string limit =
        "VBoxManage -q bandwidthctl \"ganto_vm\" set \"ganto_vm_net\" --limit ";
    const struct {
        const char* version;
        double cpu_usage_limit;
        double down;
        double up;
        std::vector<std::string> commands;
    } cases[] = {
        {"4.3.12", 0, 0, 0, {cap + "100 "}},
        {"4.3.12", 0.5, 0, 0, {cap + "1 "}},
        {"4.3.12", 75.9, 0, 0, {cap + "75 "}},
        {"4.3.12", 100, 51200, 20480, {cap + "100 ", limit + "20K "}},
        {"4.3.12", 100, 51200, 0, {cap + "100 ", limit + "50K "}},
        {"4.3.12", 100, 0, 20480, {cap + "100 ", limit + "20K "}},
        // Under 1024 bytes per second is the smallest limit, not none.
        {"4.3.12", 100, 1000, 0, {cap + "100 ", limit + "1K "}},
        {"4.3.12", 100, 0, 1, {cap + "100 ", limit + "1K "}},
        {"4.3.12", 100, 2047, 0, {cap + "100 ", limit + "1K "}},
        {"4.2.0",
         100,
         1000,
         0,
         {cap + "100 ", "VBoxManage -q modifyvm \"ganto_vm\" --nicspeed1 1 "}},
        {"4.3.12", 100, 1e300, 0, {cap + "100 ", limit + "2147483647K "}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        fresh_runner();
        ASSERT_EQ(0, discover_virtualbox(vm, runner, c.version));
        APP_INIT_DATA init_data;
        init_data.global_prefs.cpu_usage_limit = c.cpu_usage_limit;
        init_data.global_prefs.max_bytes_sec_down = c.down;
        init_data.global_prefs.max_bytes_sec_up = c.up;

        set_throttles(init_data, vm);

        EXPECT_EQ(runner.commands(), c.commands) << "case " << i;
    }
}

TEST_F(VboxThrottleTest, NetworkCableCommandsForStoppedAndRunningMachine) {
    const struct {
        bool online;
        bool connected;
        const char* command;
        const char* log;
    } cases[] = {
        {false, true, "VBoxManage -q modifyvm \"ganto_vm\" --cableconnected1 on ",
         " Enabling network access for VM.\n"},
        {false, false, "VBoxManage -q modifyvm \"ganto_vm\" --cableconnected1 off ",
         " Disabling network access for VM.\n"},
        // The running machine's session holds it: only its console can switch
        // the cable.
        {true, true, "VBoxManage -q controlvm \"ganto_vm\" setlinkstate1 on ",
         " Enabling network access for VM.\n"},
        {true, false, "VBoxManage -q controlvm \"ganto_vm\" setlinkstate1 off ",
         " Disabling network access for VM.\n"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        fresh_runner();
        poll_into_state(vm, runner, c.online ? "running" : "poweroff");
        // The cable as it was before: the other way round.
        (void)vm.set_network_access(!c.connected);
        runner.clear_commands();

        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.set_network_access(c.connected), 0) << "case " << i;
        std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(runner.commands(), std::vector<std::string>{c.command}) << "case " << i;
        EXPECT_EQ(vm.network_suspended(), !c.connected) << "case " << i;
        EXPECT_THAT(log, HasSubstr(c.log)) << "case " << i;
    }
}

TEST_F(VboxThrottleTest, NetworkCableFlagFollowsTheRequestEvenWhenTheCommandFails) {
    const std::string off = "VBoxManage -q controlvm \"ganto_vm\" setlinkstate1 off ";
    poll_into_state(vm, runner, "running");
    runner.on(off, E_FAIL_OUTPUT);

    EXPECT_EQ(vm.set_network_access(false), NS_ERROR_FAILURE);

    EXPECT_TRUE(vm.network_suspended());
    EXPECT_EQ(runner.count(off), 6);  // retried
}

TEST_F(VboxThrottleTest, ByteCountersSumEveryMatchingDevice) {
    const struct {
        const char* name;
        std::string output;
        int result;
        double bytes;
    } cases[] = {
        {"two devices",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"
         "<Counter c=\"1000\" unit=\"bytes\" name=\"/Devices/E1k0/TransmitBytes\"/>\n"
         "<Counter c=\"234\" unit=\"bytes\" name=\"/Devices/PCNet1/TransmitBytes\"/>\n"
         "</Statistics>\n\n",
         0, 1234},
        {"no counter", "<?xml version=\"1.0\"?>\n<Statistics>\n</Statistics>\n\n", 0, 0},
        {"large count", "<Counter c=\"5120394000\" unit=\"bytes\" name=\"/Devices/e1000#0/x\"/>\n",
         0, 5120394000.0},
        {"value without closing quote", "<Counter c=\"77", 0, 77},
        {"failure keeps the old value", E_FAIL_OUTPUT, NS_ERROR_FAILURE, 42},
    };
    for (const auto& c : cases) {
        for (bool sent : {true, false}) {
            fresh_runner();
            const char* command = sent ? SENT : RECEIVED;
            runner.on(command, c.output);

            double bytes = 42;
            int result = sent ? vm.get_vm_network_bytes_sent(bytes)
                              : vm.get_vm_network_bytes_received(bytes);

            std::string name = std::string(c.name) + (sent ? " (sent)" : " (received)");
            EXPECT_EQ(result, c.result) << name;
            EXPECT_DOUBLE_EQ(bytes, c.bytes) << name;
            ASSERT_FALSE(runner.commands().empty()) << name;
            EXPECT_EQ(runner.commands().front(), command) << name;
        }
    }
}

// Burns CPU in this process until it has used at least `seconds`.
void use_cpu(double seconds) {
    // volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile unsigned long sink = 0;
    // std::clock counts the CPU time of the whole process, so time used by earlier tests counts as
    // well and the loop may end at once.
    while (static_cast<double>(std::clock()) / CLOCKS_PER_SEC < seconds) {
        for (int i = 0; i < 100000; ++i) sink = sink + i;
    }
}

TEST_F(VboxThrottleTest, CpuTimeKeepsTheHighestMeasurement) {
    // No process known yet: the measurement is 0.
    EXPECT_EQ(vm.get_vm_cpu_time(), 0);

    // The machine's process uses some CPU time, then waits to be ended.
    int used[2];
    ASSERT_EQ(0, pipe(used));
    const pid_t machine = fork();
    if (machine == 0) {
        use_cpu(0.3);
        if (write(used[1], "x", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char byte;
    ASSERT_EQ(1, read(used[0], &byte, 1));
    close(used[0]);
    close(used[1]);
    learn_process_id(vm, machine);
    double measured = vm.get_vm_cpu_time();
    EXPECT_GT(measured, 0.1);
    EXPECT_EQ(vm.max_cpu_time(), measured);

    // A smaller measurement (here: the tree has lost its process and with
    // it its CPU time) does not lower what is reported.
    kill(machine, SIGKILL);
    waitpid(machine, nullptr, 0);
    EXPECT_EQ(vm.get_vm_cpu_time(), measured);
    EXPECT_EQ(vm.max_cpu_time(), measured);
}

using VboxThrottleSimTest = VboxConfigSimTest;

// Waits (real time) until the running machine has received some bytes, as
// its counters report them.
double wait_for_received_bytes(VBOX_VM& vm) {
    double received = 0;
    (void)wait_until(
        [&] { return vm.get_vm_network_bytes_received(received) == 0 && received > 0; }, 10, 0.05);
    return received;
}

TEST_F(VboxThrottleSimTest, ThrottlesAndCableApplyToTheRunningMachine) {
    ASSERT_TRUE(env.sim_available()) << "the VirtualBox stand-in has not been built";
    testing::internal::CaptureStderr();
    int result = create_sim_job(env, config, vm);
    if (result == 0) result = vm.start();
    if (result == 0) vm.poll(false);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << log;
    ASSERT_TRUE(vm.online());

    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.set_cpu_usage(50), 0);
    EXPECT_EQ(vm.set_network_usage(8), 0);
    EXPECT_GT(wait_for_received_bytes(vm), 0);
    double sent = -1;
    EXPECT_EQ(vm.get_vm_network_bytes_sent(sent), 0);
    EXPECT_GE(sent, 0);
    EXPECT_EQ(vm.set_network_access(false), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::Not(HasSubstr("Error in"))) << log;

    const std::string vm_name = "\"" + config.job_vm_name + "\"";
    std::string info = sim_query(vm, "showvminfo " + vm_name + " --machinereadable ");
    EXPECT_THAT(info, HasSubstr("cpuexecutioncap=50\n"));
    EXPECT_THAT(info, HasSubstr("cableconnected1=\"off\""));
    EXPECT_THAT(sim_query(vm, "bandwidthctl " + vm_name + " list"), HasSubstr("8 Kbytes/sec"));
}

}  // namespace
