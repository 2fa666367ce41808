// The stand-in's machine process: detached start, states and their log
// lines, the session lock, saved states, CPU use and network counters.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/result_code_text.h"
#include "tests/support/vboxsim_harness.h"
#include "vmcradle/vbox_log_follow.h"

namespace {

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override { sim.create_machine("vm"); }
    SIM_RESULT vbm(const std::vector<std::string>& args) const { return sim.run(args, env); }
    std::string log() const { return sim.read("slot/vm/Logs/VBox.log"); }
    // The counter `name` of debugvm statistics; -1 when it is not printed.
    double counter(const std::string& name) const {
        // With a pattern that matches several counters, the first one printed is the one read.
        std::string out = vbm({"debugvm", "vm", "statistics", "--pattern", name}).out;
        size_t at = out.find("c=\"");
        // The -1 lets a wait for a value above zero go on polling while the counter is not there
        // yet.
        return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 3);
    }
    // Virtual time is counted in nanoseconds. A counter that is not printed gives a tiny negative
    // number, which fails the "greater than" waits below.
    double guest_seconds() const { return counter("/TM/VirtualTime") / 1e9; }
    void start() const {
        SIM_RESULT r = vbm({"startvm", "vm", "--type", "headless"});
        ASSERT_EQ(r.status, 0) << r.all();
    }

    VBOXSIM_HARNESS sim;
    std::vector<std::string> env = {"VBOXSIM_TIME_SCALE=100"};
};

TEST_F(SimMachine, StartvmReturnsWhileTheMachineRunsDetached) {
    // The shell run ends only if the detached machine lets go of the command's output, which is
    // what the time limit of 30 guards. Output is compared whole, so one extra line would fail the
    // test.
    SIM_RESULT r = sim.run_shell("VBoxManage -q startvm \"vm\" --type headless 2>&1", 30);
    ASSERT_EQ(r.status, 0) << "startvm kept its output open or failed: " << r.all();
    EXPECT_EQ(r.out,
              "Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n");
    EXPECT_EQ(sim.state("vm"), "running");
    int pid = sim.machine_pid("vm");
    ASSERT_GT(pid, 0) << log();
    // Signal 0 delivers nothing; it just asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_NE(log().find("Console: Machine state changed to 'Running'"), std::string::npos);
    std::string info = vbm({"showvminfo", "vm", "--machinereadable"}).out;
    EXPECT_EQ(sim_value(info, "GuestOSType"), "Linux26_64");
}

TEST_F(SimMachine, FollowsPauseResumeAndPowerOff) {
    start();
    // Taken while the machine runs, so that the wait after the steps can look for this very
    // process once the session is over.
    int pid = sim.machine_pid("vm");
    // Each step starts from the state the one before it left, so the order matters. The refused
    // ones (resume while running, pause while paused, poweroff when off) must leave the state as
    // it was. An empty text is found in any output, so those rows check just status and state.
    struct Step {
        const char* action;
        int status;
        const char* state;
        std::string text;
    } steps[] = {
        {"resume", 1, "running",
         "Cannot resume the machine as it is not paused (machine state: Running)"},
        {"pause", 0, "paused", ""},
        {"pause", 1, "paused", code_in_parens(VBOX_E_INVALID_VM_STATE)},
        {"resume", 0, "running", ""},
        {"poweroff", 0, "poweroff", "100%"},
        {"poweroff", 1, "poweroff", "Machine 'vm' is not currently running."},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SIM_RESULT r = vbm({"controlvm", "vm", steps[i].action});
        EXPECT_EQ(r.status, steps[i].status) << i << r.all();
        EXPECT_NE(r.all().find(steps[i].text), std::string::npos) << i << r.all();
        EXPECT_EQ(sim.state("vm"), steps[i].state) << i;
    }
    // A negative CPU time is how the harness reports that the process no longer exists.
    EXPECT_TRUE(sim.wait_until([&] { return sim_process_cpu_seconds(pid) < 0; }))
        << "machine process still there";
    std::string text = log();
    size_t paused = text.find("Machine state changed to 'Paused'");
    size_t off = text.find("Machine state changed to 'PoweredOff'");
    // Both lines are checked for presence before their order: a missing 'PoweredOff' gives npos,
    // the largest value, and the order check alone would pass.
    EXPECT_NE(paused, std::string::npos) << text;
    EXPECT_NE(off, std::string::npos) << text;
    EXPECT_LT(paused, off);
}

// The state lines of VBox.log, without their time stamps.
std::vector<std::string> state_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < log.size()) {
        std::string::size_type end = log.find('\n', start);
        // A last line without a line break still counts: it runs to the end of the text, and start
        // then moves past the end and stops the loop.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        // Cutting after the first space turns "00:00:01.234567 Console: ..." into "Console: ...".
        // The stamps differ from run to run and would spoil the comparison.
        if (is_state_change_line(line)) lines.push_back(line.substr(line.find(' ') + 1));
        start = end + 1;
    }
    return lines;
}

// Start, pause, resume and save state write VirtualBox's own lines in its
// order (4.x ends the VMM's with a period); the process stays while the
// machine is paused and ends with the save.
class SimMachineLog : public SimMachine, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimMachineLog, StateChangesAreLoggedAsVirtualBoxLogsThem) {
    const std::string version = GetParam();
    // For "4.3.12r93733" the VMM lines end as in 'RUNNING'. with a period; for "7.0.14r161095"
    // nothing follows the quote. The console lines are the same for both.
    const std::string end = version[0] == '4' ? "." : "";
    auto vmm = [&](const char* from, const char* to) {
        return std::string("Changing the VM state from '") + from + "' to '" + to + "'" + end;
    };
    auto console = [](const char* state) {
        return std::string("Console: Machine state changed to '") + state + "'";
    };
    sim.set_faults("version " + version + "\n");
    start();
    const int pid = sim.machine_pid("vm");
    for (const char* action : {"pause", "resume"}) {
        // The search starts where the log ended before the command. Without that, the 'Running'
        // line from the start would satisfy the wait after resume at once.
        const std::string::size_type before = log().size();
        ASSERT_EQ(0, vbm({"controlvm", "vm", action}).status);
        ASSERT_TRUE(sim.wait_until([&] {
            return log().find(console(action[0] == 'p' ? "Paused" : "Running"), before) !=
                   std::string::npos;
        })) << log();
        EXPECT_EQ(0, ::kill(pid, 0)) << "the process stays";
    }
    ASSERT_EQ(0, vbm({"controlvm", "vm", "savestate"}).status);
    // The log is complete once the process is gone, so this wait has to come before the comparison
    // of the whole list.
    EXPECT_TRUE(sim.wait_until([&] { return sim_process_cpu_seconds(pid) < 0; }))
        << "the process ends with the save";
    EXPECT_EQ(sim.state("vm"), "saved");
    // The two kinds of line interleave in a fixed order: on pause and resume the VMM's changes
    // come before the console's line, while a save is framed by 'Saving' and 'Saved'. The save is
    // asked of a running machine, so it suspends first, without a 'Paused' line. Comparing whole
    // lists catches a missing, extra or swapped line.
    const std::vector<std::string> expected = {
        console("Starting"),
        vmm("CREATING", "CREATED"),
        vmm("CREATED", "POWERING_ON"),
        vmm("POWERING_ON", "RUNNING"),
        console("Running"),
        vmm("RUNNING", "SUSPENDING"),
        vmm("SUSPENDING", "SUSPENDED"),
        console("Paused"),
        vmm("SUSPENDED", "RESUMING"),
        vmm("RESUMING", "RUNNING"),
        console("Running"),
        console("Saving"),
        vmm("RUNNING", "SUSPENDING"),
        vmm("SUSPENDING", "SUSPENDED"),
        vmm("SUSPENDED", "SAVING"),
        vmm("SAVING", "SUSPENDED"),
        vmm("SUSPENDED", "POWERING_OFF"),
        vmm("POWERING_OFF", "OFF"),
        vmm("OFF", "DESTROYING"),
        vmm("DESTROYING", "TERMINATED"),
        console("Saved"),
    };
    EXPECT_EQ(expected, state_lines(log())) << log();
}

// One release from each side of the period rule; each string runs as a test of its own.
INSTANTIATE_TEST_SUITE_P(Versions, SimMachineLog,
                         ::testing::Values("7.0.14r161095", "4.3.12r93733"));

TEST_F(SimMachine, KilledMachineIsAbortedAndStartsAgain) {
    start();
    int pid = sim.machine_pid("vm");
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the process has no chance to record its own end. The aborted
    // state has to be worked out without its help.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(sim.wait_for_state("vm", "aborted")) << sim.state("vm");
    start();
    EXPECT_EQ(sim.state("vm"), "running");
    EXPECT_NE(sim.machine_pid("vm"), pid);
    // The second start moved the killed run's log aside instead of writing over it.
    EXPECT_TRUE(sim.exists("slot/vm/Logs/VBox.log.1"));
}

TEST_F(SimMachine, RunningMachineHoldsItsSession) {
    start();
    // Each command must fail on a running machine. The last is refused for another reason than the
    // lock: there is no snapshot to restore.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"startvm", "vm"}, "is already locked by a session"},
        {{"modifyvm", "vm", "--cableconnected1", "off"}, "already locked for a session"},
        {{"storagectl", "vm", "--name", "Floppy Controller", "--remove"},
         code_in_parens(VBOX_E_INVALID_OBJECT_STATE)},
        {{"unregistervm", "vm", "--delete"}, code_in_parens(VBOX_E_INVALID_OBJECT_STATE)},
        {{"snapshot", "vm", "restorecurrent"}, "This machine does not have any snapshots"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SIM_RESULT r = vbm(cases[i].args);
        EXPECT_NE(r.status, 0) << i;
        EXPECT_NE(r.all().find(cases[i].text), std::string::npos) << i << r.all();
    }
    // The execution cap, unlike the settings above, may be changed while the machine runs. The
    // value 0 is refused, and the refusal does not disturb the machine.
    EXPECT_EQ(vbm({"controlvm", "vm", "cpuexecutioncap", "40"}).status, 0);
    EXPECT_EQ(sim_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "cpuexecutioncap"),
              "40");
    EXPECT_NE(vbm({"controlvm", "vm", "cpuexecutioncap", "0"})
                  .err.find(code_in_parens(NS_ERROR_INVALID_ARG)),
              std::string::npos);
    EXPECT_EQ(sim.state("vm"), "running");
}

TEST_F(SimMachine, SavedStateResumesTheGuestClock) {
    start();
    // The clock must be well past zero before the save, so that a restored clock can be told from
    // one that began again.
    ASSERT_TRUE(sim.wait_until([&] { return guest_seconds() > 20; }));
    ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).status, 0);
    double paused_at = guest_seconds();
    // Exact equality is right here: both readings go through the same conversion, so they differ
    // only if the counter itself moved.
    EXPECT_EQ(guest_seconds(), paused_at) << "guest time moved while paused";
    SIM_RESULT saved = vbm({"controlvm", "vm", "savestate"});
    EXPECT_EQ(saved.status, 0) << saved.all();
    EXPECT_EQ(sim.state("vm"), "saved");
    start();
    EXPECT_NE(log().find("Machine state changed to 'Restoring'"), std::string::npos);
    // The clock runs on as soon as the machine is restored, so the reading may be later than the
    // pause but not earlier.
    EXPECT_GE(guest_seconds(), paused_at);
}

TEST_F(SimMachine, UsesCpuWhileRunning) {
    sim.set_faults("cpu-rate 0.5\n");
    start();
    int pid = sim.machine_pid("vm");
    // A process that died would report a negative time and never reach the threshold, so the test
    // also fails if the machine goes away.
    EXPECT_TRUE(sim.wait_until([&] { return sim_process_cpu_seconds(pid) >= 0.1; }))
        << sim_process_cpu_seconds(pid);
}

TEST_F(SimMachine, NetworkCountersGrowOnlyWithTheCableConnected) {
    // The wildcard stands for the device name, which differs between releases, as
    // StatisticsNameTheCountersOfTheRelease shows.
    const std::string rx = "/Devices/*/ReceiveBytes";
    start();
    ASSERT_TRUE(sim.wait_until([&] { return counter(rx) > 0; }));
    ASSERT_EQ(vbm({"controlvm", "vm", "setlinkstate1", "off"}).status, 0);
    // Read after the cable is off, so that bytes received before the command took effect are not
    // mistaken for later traffic.
    double stopped = counter(rx);
    double guest = guest_seconds();
    // Guest time has to pass before the counter is compared; an unchanged value right after the
    // first reading would prove nothing.
    ASSERT_TRUE(sim.wait_until([&] { return guest_seconds() > guest + 30; }));
    EXPECT_EQ(counter(rx), stopped);
    EXPECT_EQ(sim_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "cableconnected1"),
              "off");
    ASSERT_EQ(vbm({"controlvm", "vm", "setlinkstate1", "on"}).status, 0);
    EXPECT_TRUE(sim.wait_until([&] { return counter(rx) > stopped; }));
}

TEST_F(SimMachine, AssignedBandwidthGroupCapsTheTraffic) {
    // The rate is set far above the group's limit of 1K, so that the limit is what holds the
    // traffic down.
    sim.set_faults("net-rate 1000000 1000000\n");
    ASSERT_EQ(
        vbm({"bandwidthctl", "vm", "add", "vm_net", "--type", "network", "--limit", "1K"}).status,
        0);
    // The group is added before the adapter names it, and both are done before the start, since a
    // running machine's session refuses modifyvm.
    ASSERT_EQ(vbm({"modifyvm", "vm", "--nicbandwidthgroup1", "vm_net"}).status, 0);
    start();
    ASSERT_TRUE(sim.wait_until([&] { return guest_seconds() > 50; }));
    // Pausing makes the two readings below belong to the same moment, although they come from
    // separate commands.
    ASSERT_EQ(vbm({"controlvm", "vm", "pause"}).status, 0);
    double guest = guest_seconds();
    double sent = counter("/Devices/*/TransmitBytes");
    EXPECT_GT(sent, 0);
    // 1K means 1024 bytes per guest second, so at 50 seconds at most 51200 bytes may have been
    // sent; the extra 1 leaves room for rounding.
    EXPECT_LE(sent, 1024 * guest + 1);
    ASSERT_EQ(vbm({"bandwidthctl", "vm", "set", "vm_net", "--limit", "100M"}).status, 0);
    ASSERT_EQ(vbm({"controlvm", "vm", "resume"}).status, 0);
    // The total since the start must pass what the old limit would have allowed by now, which it
    // can do only if the raised limit applies without a restart.
    EXPECT_TRUE(sim.wait_until(
        [&] { return counter("/Devices/*/TransmitBytes") > 1024 * guest_seconds() + 1; }));
}

TEST_F(SimMachine, StatisticsNameTheCountersOfTheRelease) {
    struct Case {
        const char* version;
        const char* device_counter;
        bool public_counter;
    } cases[] = {
        {"7.0.14r161095", "/Devices/e1000#0/TransmitBytes", true},
        {"4.3.12r93733", "/Devices/E1k0/TransmitBytes", true},
        {"4.2.36r101032", "/Devices/E1k0/TransmitBytes", false},
    };
    // Started once, before the versions are switched: the names follow the version set at the time
    // of the command, with the machine left running.
    start();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string("version ") + cases[i].version + "\n");
        SIM_RESULT r =
            vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/TransmitBytes"});
        EXPECT_EQ(r.status, 0) << i << r.all();
        // The XML declaration with its line break takes 55 characters and the opening tag with its
        // own takes 13, which makes the 68 compared.
        EXPECT_EQ(
            r.out.compare(
                0, 68,
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"),
            0)
            << i;
        EXPECT_NE(
            r.out.find(std::string("unit=\"bytes\" name=\"") + cases[i].device_counter + "\"/>"),
            std::string::npos)
            << i << r.out;
        // Without a pattern the counters are listed in full, so a missing public counter means
        // that the release has none.
        std::string all = vbm({"debugvm", "vm", "statistics"}).out;
        EXPECT_EQ(all.find("/Public/Net") != std::string::npos ||
                      all.find("/Public/NetAdapter") != std::string::npos,
                  cases[i].public_counter)
            << i << all;
    }
    // A pattern that matches nothing still gives a well-formed, empty document, ending in a blank
    // line.
    SIM_RESULT nothing = vbm({"debugvm", "vm", "statistics", "--pattern", "/No/Such/*"});
    EXPECT_EQ(
        nothing.out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n</Statistics>\n\n");
}

TEST_F(SimMachine, LiveSnapshotKeepsTheMachineRunning) {
    start();
    // Taken without a pause first, unlike the snapshot in the guest tests, so the machine goes
    // through the live state.
    SIM_RESULT r = vbm({"snapshot", "vm", "take", "ganto_10"});
    EXPECT_EQ(r.status, 0) << r.all();
    // The first 22 characters are fixed; the UUID after them changes with each snapshot.
    EXPECT_EQ(r.out.compare(0, 22, "Snapshot taken. UUID: "), 0) << r.out;
    EXPECT_EQ(sim.state("vm"), "running");
    // The live state is over when the command returns, so the log is where it can still be seen.
    EXPECT_NE(log().find("Machine state changed to 'LiveSnapshotting'"), std::string::npos)
        << log();
}

}  // namespace
