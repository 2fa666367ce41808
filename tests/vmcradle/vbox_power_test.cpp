// Power control and state polling, checked by what the controller does with
// each state VirtualBox reports: how the rest of the wrapper takes the
// machine afterwards, whether a power-off request reaches it, what is logged,
// and how start, stop, power-off, pause and resume behave. First on canned
// VBoxManage answers, then against the VirtualBox stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <numeric>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/wait_until.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// How the supervisor takes the machine after the last poll, in one word:
// "running", "suspended", "saving", "restoring" (online, not usable yet),
// "stopped", "crashed" or "stuck" (crashed, and VirtualBox still holds it);
// a combination that no state gives is spelled out.
// The one place that reads the controller's run state.
std::string seen_as(const VBOX_VM& vm) {
    // Adding the three flags counts how many kinds of online state are claimed at once: 0 is plain
    // running or offline, 1 names the kind, and 2 or more fits no state and falls through to the
    // last return.
    const int online_kinds = vm.suspended() + vm.saving() + vm.restoring();
    // Tested before crashed, because a stuck machine also meets the crashed condition below and
    // would be reported by the weaker word.
    if (vm.stuck() && vm.crashed() && !vm.online() && online_kinds == 0) return "stuck";
    if (vm.stuck()) return "inconsistent: stuck";
    if (vm.crashed() && !vm.online() && online_kinds == 0) return "crashed";
    if (!vm.crashed() && !vm.online() && online_kinds == 0) return "stopped";
    if (!vm.crashed() && vm.online() && online_kinds == 0) return "running";
    if (!vm.crashed() && vm.online() && online_kinds == 1) {
        return vm.suspended() ? "suspended" : vm.saving() ? "saving" : "restoring";
    }
    // Reached when flags contradict each other, for example crashed together with online, or
    // saving without online. The text matches none of the expected words, so the failed comparison
    // shows which flags were set.
    return std::string("inconsistent:") + (vm.online() ? " online" : "") +
           (vm.suspended() ? " suspended" : "") + (vm.saving() ? " saving" : "") +
           (vm.restoring() ? " restoring" : "") + (vm.crashed() ? " crashed" : "");
}

// Runs `operation` of `vm` with the log captured; its result, the log in `log`.
int run_logged(VBOX_VM& vm, int (VBOX_VM::*operation)(), std::string& log) {
    // The capture is closed before returning, since gtest allows one stderr capture at a time. A
    // caller must therefore not have its own capture open. The log is replaced on each call, so
    // one string can serve several operations in a row.
    CaptureStderr();
    int result = (vm.*operation)();
    log = GetCapturedStderr();
    return result;
}

double total(const std::vector<double>& sleeps) {
    // The initial value is 0.0 and not 0 because std::accumulate sums in the type of that
    // argument; an int would drop the fraction at every addition.
    return std::accumulate(sleeps.begin(), sleeps.end(), 0.0);
}

// These command lines serve both as keys for the canned answers and as keys for counting what was
// sent, so they have to match the text the controller builds, including the trailing space here.
const std::string STATE_QUERY = vbm_line("showvminfo \"ganto_test\" --machinereadable ");
const std::string START = vbm_line("startvm \"ganto_test\" --type headless");
const std::string POWEROFF = vbm_line("controlvm \"ganto_test\" poweroff");
const std::string SAVESTATE = vbm_line("controlvm \"ganto_test\" savestate");
const std::string PAUSE = vbm_line("controlvm \"ganto_test\" pause");
const std::string RESUME = vbm_line("controlvm \"ganto_test\" resume");
// An answer, not a command: the error output that makes a request count as failed with
// NS_ERROR_FAILURE.
const std::string REFUSED = "failed " + code_in_parens(NS_ERROR_FAILURE) + "\n";

// The VMStateChangeTime line begins with the same letters as VMState, so the controller has to
// match the whole key to get the state and not the date.
std::string state_output(const std::string& state) {
    return "name=\"ganto_test\"\nVMState=\"" + state + "\"\nVMStateChangeTime=\"2024-05-14\"\n";
}

class PowerTest : public VboxFakeRunnerTest {
protected:
    PowerTest() {
        // The same name stands in the command constants above; with another one the canned answers
        // would not belong to the commands sent.
        config.job_vm_name = "ganto_test";
        name_registered_machine(vm, config, runner);
    }

    // One poll while VirtualBox reports `state`; what it logged.
    std::string poll_seeing(const std::string& state, bool report_changes = false) {
        // Answers to one command are used in the order they were added, and the last one stays in
        // force. Adding one just before the poll thus decides what this poll sees, provided
        // earlier ones have been used up.
        runner.on(STATE_QUERY, state_output(state));
        CaptureStderr();
        vm.poll(report_changes);
        return GetCapturedStderr();
    }
    // Starts the machine as VirtualBox does, with `machine` (a process of the
    // test that waits to be killed) as its process named in its log, and
    // polls it running; the commands and sleeps of the start are forgotten.
    // What the poll logged.
    std::string start_running_machine() {
        // A real process is needed because the tests check real effects on it: the signal that
        // ended it and its scheduling priority. The loop is there because pause() returns after a
        // handled signal.
        CHILD_SPEC stand_in;
        stand_in.body = []() -> int {
            for (;;) pause();
        };
        // The child has to run before the log is written, as its process id goes into the log, and
        // the log has to be there before start() looks for the id.
        EXPECT_TRUE(machine.start(stand_in));
        runner.on(START, "VM \"ganto_test\" has been successfully started.\n");
        slot.write("ganto_test/Logs/VBox.log",
                   "00:00:00.5 Process ID: " + std::to_string(machine.pid()) + "\n");
        std::string log;
        EXPECT_EQ(0, run_logged(vm, &VBOX_VM::start, log)) << log;
        log = poll_seeing("running");
        // Tests that call this count from zero afterwards. RefusedPowerOffKillsAtOnce, for
        // instance, expects exactly one state query, which would be two with the poll above still
        // counted.
        runner.clear_commands();
        clock.clear_sleeps();
        return log;
    }

    BACKGROUND_CHILD machine;
};

// One controller goes through the whole table without being reset. Paused appears three times,
// followed by a crashed, an online and a stopped state, so a suspended flag left behind would show
// in each case. The state deletingsnapshotlivepaused counts as running in spite of its name.
TEST_F(PowerTest, EachPollReplacesWhatTheLastOneSaw) {
    // In an order in which every state differs from the one before, so that
    // anything a poll left of the last one shows.
    const struct {
        const char* state;
        const char* seen;
    } polls[] = {
        {"running", "running"},
        {"paused", "suspended"},
        {"aborted", "crashed"},
        {"saving", "saving"},
        {"restoring", "restoring"},
        {"gurumeditation", "stuck"},
        {"starting", "running"},
        {"saved", "stopped"},
        {"stopping", "running"},
        {"paused", "suspended"},
        {"deletingsnapshotlivepaused", "running"},
        {"livesnapshotting", "running"},
        {"paused", "suspended"},
        {"poweroff", "stopped"},
        {"deletingsnapshotlive", "running"},
        {"teleported", "stopped"},  // a state the wrapper does not know
        {"restoring", "restoring"},
        {"", "stopped"},
    };
    for (size_t i = 0; i < sizeof(polls) / sizeof(polls[0]); ++i) {
        poll_seeing(polls[i].state);
        EXPECT_EQ(polls[i].seen, seen_as(vm)) << "poll " << i << ": " << polls[i].state;
    }
    // The state query is neither traced nor retried.
    EXPECT_FALSE(slot.exists("vbox_trace.txt"));
    // One query for each of the 18 rows: a retry would raise the count.
    EXPECT_EQ(static_cast<int>(sizeof(polls) / sizeof(polls[0])), runner.count(STATE_QUERY));
}

// Both aborted and gurumeditation count as crashed, but just the second gets the request, because
// VirtualBox still holds that machine. An unknown state such as teleported is taken as stopped and
// gets none.
TEST_F(PowerTest, PowerOffIsRequestedOnlyOfAMachineSeenOnlineOrStuck) {
    const struct {
        const char* state;
        bool requested;
    } cases[] = {
        {"running", true},
        {"paused", true},
        {"starting", true},
        {"stopping", true},
        {"saving", true},
        {"restoring", true},
        {"livesnapshotting", true},
        {"deletingsnapshotlive", true},
        {"deletingsnapshotlivepaused", true},
        {"aborted", false},
        {"gurumeditation", true},
        {"poweroff", false},
        {"saved", false},
        {"teleported", false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Starts the row with no answers or counts from the row before; otherwise the count of
        // power-off requests would add up over the table.
        fresh_runner();
        poll_seeing(cases[i].state);
        runner.on(POWEROFF, "");
        // Added after the first poll has used its own answer, so the controller decides on the
        // state of the row and sees the machine powered off when it looks again after the request.
        runner.on(STATE_QUERY, state_output("poweroff"));
        std::string log;
        EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log)) << cases[i].state;
        EXPECT_EQ(cases[i].requested ? 1 : 0, runner.count(POWEROFF)) << cases[i].state;
        if (cases[i].requested) {
            EXPECT_THAT(log, HasSubstr(" Successfully powered off VM.\n")) << cases[i].state;
            EXPECT_EQ("stopped", seen_as(vm)) << cases[i].state;
        } else {
            EXPECT_THAT(log, HasSubstr(" Powering off VM.\n")) << cases[i].state;
            EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << cases[i].state << log;
            // The one query is that of poll_seeing(). Without a request, poweroff() returns 0
            // after its opening log line and does not ask for the state again.
            EXPECT_EQ(1, runner.count(STATE_QUERY)) << cases[i].state;
        }
        // Holds for requested rows too: the first poll after the request already sees poweroff, so
        // there is nothing to wait for.
        EXPECT_TRUE(clock.sleeps().empty()) << cases[i].state;
    }
}

TEST_F(PowerTest, MachineNeverSeenIsNotPoweredOff) {
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_THAT(log, HasSubstr(" Powering off VM.\n"));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));
    // With no poll behind it the controller takes the machine as offline, and poweroff() does not
    // even query the state to find out.
    EXPECT_TRUE(runner.commands().empty());
}

TEST_F(PowerTest, PowerOffAndStopWaitUntilTheMachineHasLeftItsRunningStates) {
    const struct {
        // A pointer to member lets one loop body check both operations, which share the same wait
        // and differ in the request, the states passed through and the messages.
        int (VBOX_VM::*operation)();
        const std::string& request;
        std::vector<const char*> states;  // what the polls after the request see
        const char* starting;
        const char* done;
    } cases[] = {
        {&VBOX_VM::poweroff,
         POWEROFF,
         {"stopping", "stopping", "poweroff"},
         " Powering off VM.\n",
         " Successfully powered off VM.\n"},
        {&VBOX_VM::stop,
         SAVESTATE,
         {"saving", "saving", "saved"},
         " Stopping VM.\n",
         " Successfully stopped VM.\n"},
    };
    for (const auto& c : cases) {
        fresh_runner();
        clock.clear_sleeps();
        poll_seeing("running");
        runner.on(c.request, "");
        // Queued in order, one per poll. The final offline state ends the wait; stopping and
        // saving both still count as online and keep it going.
        for (const char* state : c.states) runner.on(STATE_QUERY, state_output(state));
        std::string log;
        EXPECT_EQ(0, run_logged(vm, c.operation, log)) << c.request;
        EXPECT_THAT(log, HasSubstr(c.starting)) << c.request;
        EXPECT_THAT(log, HasSubstr(c.done)) << c.request;
        EXPECT_EQ(1, runner.count(c.request));
        // Three polls need two sleeps, as the first poll comes right after the request: stopping,
        // sleep 1, stopping, sleep 1, poweroff. A sleep before the first poll would give three.
        EXPECT_EQ((std::vector<double>{1, 1}), clock.sleeps()) << c.request;
        EXPECT_EQ("stopped", seen_as(vm)) << c.request;
    }
}

TEST_F(PowerTest, FailedOrUnreadableQueryKeepsWhatTheLastPollSaw) {
    poll_seeing("paused");
    // The first answer carries an error code as well as a readable state, and the error must win:
    // taking the poweroff in it would make a paused machine look stopped. The second succeeds but
    // has no VMState line.
    const std::string outputs[] = {"VBoxManage: error: busy " +
                                       code_in_parens(VBOX_E_INVALID_OBJECT_STATE) +
                                       "\nVMState=\"poweroff\"\n",
                                   "name=\"ganto_test\"\n"};
    for (size_t i = 0; i < 2; ++i) {
        runner.on(STATE_QUERY, outputs[i]);
        CaptureStderr();
        vm.poll(true);
        EXPECT_THAT(GetCapturedStderr(), Not(HasSubstr("VM state change"))) << "case " << i;
        EXPECT_EQ("suspended", seen_as(vm)) << "case " << i;
    }
    // Still online: a power-off is requested.
    runner.on(POWEROFF, "");
    // Replaces the unreadable answer, which would otherwise stay in force and leave the machine
    // looking online after the request.
    runner.on(STATE_QUERY, state_output("poweroff"));
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_EQ(1, runner.count(POWEROFF));
}

// The old state in a change line is the one last reported, not the one last polled. Paused is seen
// without reporting, so the next line goes from running to aborted; saved is skipped in the same
// way before gurumeditation. The not-running line comes at every reporting poll that sees
// poweroff, changed or not.
TEST_F(PowerTest, StateChangesAreLoggedOnlyWhenReporting) {
    poll_seeing("poweroff", true);  // the machine last reported powered off
    const struct {
        const char* state;
        bool report;
        const char* change;       // the change line expected, or null
        const char* not_running;  // the not-running line expected, or null
    } steps[] = {
        {"running", true, " VM state change detected. (old = 'poweroff', new = 'running')\n",
         nullptr},
        {"running", true, nullptr, nullptr},
        {"paused", false, nullptr, nullptr},
        {"aborted", true, " VM state change detected. (old = 'running', new = 'aborted')\n",
         nullptr},
        {"poweroff", true, " VM state change detected. (old = 'aborted', new = 'poweroff')\n",
         " VM is no longer is a running state. It is in 'poweroff'.\n"},
        {"poweroff", true, nullptr, " VM is no longer is a running state. It is in 'poweroff'.\n"},
        {"saved", false, nullptr, nullptr},
        {"gurumeditation", true,
         " VM state change detected. (old = 'poweroff', new = 'gurumeditation')\n", nullptr},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        std::string log = poll_seeing(steps[i].state, steps[i].report);
        if (steps[i].change) {
            EXPECT_THAT(log, HasSubstr(steps[i].change)) << "step " << i;
        } else {
            // A fragment of the message is searched for, so a change line with any pair of states
            // fails the step.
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
    runner.on(START, "VM \"ganto_test\" has been successfully started.\n");
    int polls = 0;
    clock.set_sleep_hook([&](double) {
        // The hook runs at each sleep on the test clock and stands in for time passing. The log
        // appears during the third sleep, so start() finds nothing on its first three looks and
        // the id on the fourth.
        if (++polls == 3) {
            slot.write("ganto_test/Logs/VBox.log",
                       "00:00:00.5 Executable: /usr/lib/virtualbox/VBoxHeadless\n"
                       "00:00:00.5 Process ID: 4242\n00:00:00.6 Package type: LINUX\n");
        }
    });
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::start, log));
    EXPECT_EQ((std::vector<double>{1, 1, 1}), clock.sleeps());
    EXPECT_THAT(log, HasSubstr(" Starting VM.\n"));
    EXPECT_THAT(log, HasSubstr(" Successfully started VM. (PID = '4242')\n"));
    EXPECT_EQ(1, runner.count(START));
    // The test wrote the log only in the machine's own directory, so finding it here shows that
    // start() also put a copy at the top of the slot.
    EXPECT_THAT(slot.read("VBox.log"), HasSubstr("Process ID: 4242\n"));
}

TEST_F(PowerTest, StartInAWindowAndStartFailures) {
    config.headless = false;
    // With headless off the command carries no --type option, so the START constant would not
    // match it.
    const std::string start = vbm_line("startvm \"ganto_test\"");
    runner.on(start, "VBoxManage: error: no such machine " +
                         code_in_parens(VBOX_E_OBJECT_NOT_FOUND) + "\n");
    std::string log;
    EXPECT_EQ(VBOX_E_OBJECT_NOT_FOUND, run_logged(vm, &VBOX_VM::start, log));
    EXPECT_THAT(log, HasSubstr(" VM failed to start.\n"));
    // A failed start command ends start() at once: no second try and no wait for a log. It also
    // means that the sleeps counted further down belong to the second start alone.
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(1, runner.count(start));

    runner.on(start, "started\n");
    // The label is there but no number follows, so it must not pass for a process id. start()
    // keeps looking for 46 sleeps of one second and then gives up with ERR_TIMEOUT, although the
    // command itself succeeded.
    slot.write("ganto_test/Logs/VBox.log", "00:00:00.5 Process ID: \n");
    EXPECT_EQ(ERR_TIMEOUT, run_logged(vm, &VBOX_VM::start, log));
    EXPECT_THAT(log, HasSubstr(" VM failed to start.\n"));
    EXPECT_EQ(std::vector<double>(46, 1.0), clock.sleeps());
    // No process id was found: there is no process to lower the priority of.
    CaptureStderr();
    vm.lower_vm_process_priority();
    EXPECT_EQ("", GetCapturedStderr());
}

TEST_F(PowerTest, MachineThatWillNotStopIsKilled) {
    start_running_machine();  // and so it stays
    // Running at each of the 301 polls of the 300-second wait; VirtualBox
    // lets the machine go once its process was killed.
    for (int poll = 0; poll <= 300; ++poll) runner.on(STATE_QUERY, state_output("running"));
    runner.on(STATE_QUERY, state_output("aborted"));
    runner.on(POWEROFF, "");
    std::string log;
    // Killing the process counts as success: the result is 0 because the machine is down in the
    // end, even though the request had no effect.
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_NE("running", seen_as(vm));
    EXPECT_THAT(log, HasSubstr(" VM did not power off when requested.\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    CHILD_RESULT ended = machine.finish(10);
    // The signal shows that the child was ended by force; it would otherwise wait in its loop for
    // good.
    EXPECT_EQ(SIGKILL, ended.signal_number()) << ended.describe();
    EXPECT_NEAR(300, total(clock.sleeps()), 1);
}

TEST_F(PowerTest, RefusedPowerOffKillsAtOnce) {
    start_running_machine();
    runner.on(POWEROFF, "error " + code_in_parens(VBOX_E_INVALID_OBJECT_STATE) + "\n");
    runner.on(STATE_QUERY, state_output("aborted"));
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    // No wait for a machine to stop; one look whether VirtualBox let it go.
    EXPECT_EQ(1, runner.count(STATE_QUERY));
    EXPECT_EQ("crashed", seen_as(vm));
    CHILD_RESULT ended = machine.finish(10);
    EXPECT_EQ(SIGKILL, ended.signal_number()) << ended.describe();
}

TEST_F(PowerTest, WithoutAProcessIdNothingIsSignalled) {
    poll_seeing("running");
    runner.on(POWEROFF, "error " + code_in_parens(NS_ERROR_FAILURE) + "\n");
    std::string log;
    // No start was made here, so the controller knows no process to fall back on after the
    // refusal. It gives ERR_KILL instead of claiming that the machine is down.
    EXPECT_EQ(ERR_KILL, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_THAT(log, HasSubstr(" VM was NOT successfully terminated.\n"));
}

TEST_F(PowerTest, PauseAndResumeSendTheirRequestsAndMoveThePriority) {
    start_running_machine();
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::pause, log));
    EXPECT_THAT(log, HasSubstr(" Restoring VM Process priority.\n"));
    EXPECT_EQ("suspended", seen_as(vm)) << "before any poll saw it paused";
    // Asked of the kernel and not of the controller. This is the nice value, where a higher number
    // means a lower priority: 0 while paused, 10 once resumed.
    EXPECT_EQ(0, getpriority(PRIO_PROCESS, machine.pid()));
    poll_seeing("paused");
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::resume, log));
    EXPECT_THAT(log, HasSubstr(" Lowering VM Process priority.\n"));
    EXPECT_EQ("running", seen_as(vm)) << "before any poll saw it running";
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, machine.pid()));
    EXPECT_EQ(1, runner.count(PAUSE));
    EXPECT_EQ(1, runner.count(RESUME));

    // A refused request leaves the machine as the last poll or request saw it.
    runner.on(PAUSE, REFUSED);
    EXPECT_EQ(NS_ERROR_FAILURE, run_logged(vm, &VBOX_VM::pause, log));
    EXPECT_EQ("running", seen_as(vm));
    // One accepted request from above plus six tries of the refused one. The refusal was added
    // once and answers every try, being the last answer queued.
    EXPECT_EQ(1 + 6, runner.count(PAUSE));
    // Puts the machine back to suspended, so that a refused resume that wrongly marked it running
    // would show.
    poll_seeing("paused");
    runner.on(RESUME, REFUSED);
    EXPECT_EQ(NS_ERROR_FAILURE, run_logged(vm, &VBOX_VM::resume, log));
    EXPECT_EQ("suspended", seen_as(vm));
}

TEST_F(PowerTest, PrioritiesAreLeftAloneWithoutAProcessId) {
    CaptureStderr();
    vm.lower_vm_process_priority();
    vm.reset_vm_process_priority();
    EXPECT_EQ("", GetCapturedStderr());
}

TEST_F(PowerTest, VanishedMachineProcessIsReported) {
    EXPECT_THAT(start_running_machine(), Not(HasSubstr("no longer running")));
    machine.stop();
    // VirtualBox still answers running, so the report comes from looking at the process itself and
    // not from the state. It is logged even though this poll does not report state changes.
    EXPECT_THAT(poll_seeing("running"),
                HasSubstr(" Status Report: virtualbox/vboxheadless is no longer running.\n"));
}

}  // namespace

namespace {

// Against the VirtualBox stand-in: a real machine process, its log and its
// states.
class PowerSimTest : public VboxSimMachineTest {
protected:
    void poll_quietly() {
        CaptureStderr();
        vm.poll(false);
        GetCapturedStderr();
    }
    // Waits (real time) until the stand-in reports `state`, then polls once so
    // that the controller has seen it.
    bool poll_until(const std::string& state) {
        bool reached = wait_until(
            [&] {
                return env.vboxmanage("showvminfo ganto_sim --machinereadable")
                           .find("VMState=\"" + state + "\"") != std::string::npos;
            },
            10, 0.02);
        // Polls after a timeout as well, so the controller is up to date with whatever state the
        // machine did reach.
        poll_quietly();
        return reached;
    }
    // The process id in the machine's current log; 0 while there is none.
    pid_t logged_pid() {
        const std::string log = env.read("ganto_sim/Logs/VBox.log");
        const std::string::size_type at = log.find("Process ID: ");
        // The label is 12 characters long, so in "Process ID: 4242" the number starts at offset 12
        // from the match. A label without digits after it gives 0, the same as no label.
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(log.c_str() + at + 12));
    }
    int start_machine() {
        CaptureStderr();
        int retval = vm.start();
        start_log = GetCapturedStderr();
        return retval;
    }

    // Starts the machine with `faults` in force and powers it off once it
    // runs; the power-off's log, its sleeps in the clock.
    std::string power_off_running_machine_with(const std::string& faults) {
        // Set before the start so that the faults already apply when the machine process comes up.
        env.set_faults(faults);
        EXPECT_EQ(0, start_machine()) << start_log;
        EXPECT_TRUE(poll_until("running"));
        // Drops the sleeps of the start, so that callers measure the time spent on the power-off
        // alone.
        clock.clear_sleeps();
        std::string log;
        EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
        return log;
    }

    std::string start_log;
};

TEST_F(PowerSimTest, LifeCycleOfARunningMachine) {
    CaptureStderr();
    vm.poll(true);  // the machine last reported powered off
    GetCapturedStderr();
    ASSERT_EQ(0, start_machine()) << start_log;
    const pid_t pid = logged_pid();
    ASSERT_GT(pid, 0);
    EXPECT_THAT(start_log,
                HasSubstr(" Successfully started VM. (PID = '" + std::to_string(pid) + "')\n"));

    // poll_until() polls without reporting, so the change from poweroff is still unreported when
    // the reporting poll below looks for it.
    ASSERT_TRUE(poll_until("running"));
    CaptureStderr();
    vm.poll(true);
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr(" VM state change detected. (old = 'poweroff', new = 'running')\n"));
    EXPECT_EQ("running", seen_as(vm));

    CaptureStderr();
    // Lowered first so that pause() has something to undo. Going from 10 back to 0 raises a
    // priority, which Linux permits to a privileged process or within RLIMIT_NICE.
    vm.lower_vm_process_priority();
    ASSERT_EQ(0, vm.pause());
    GetCapturedStderr();
    EXPECT_EQ(0, getpriority(PRIO_PROCESS, pid));
    ASSERT_TRUE(poll_until("paused"));
    EXPECT_EQ("suspended", seen_as(vm));

    CaptureStderr();
    ASSERT_EQ(0, vm.resume());
    GetCapturedStderr();
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, pid));
    ASSERT_TRUE(poll_until("running"));
    EXPECT_EQ("running", seen_as(vm));

    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_THAT(log, HasSubstr(" Successfully powered off VM.\n"));
    EXPECT_EQ("stopped", seen_as(vm));
    EXPECT_THAT(env.vboxmanage("showvminfo ganto_sim --machinereadable"),
                HasSubstr("VMState=\"poweroff\""));
}

TEST_F(PowerSimTest, MachineStuckStartingIsOnlineAndPowersOff) {
    env.set_faults("stuck-starting\n");
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_TRUE(poll_until("starting"));
    // Starting counts as online, which is what lets the power-off request through for a machine
    // that never gets to running.
    EXPECT_EQ("running", seen_as(vm));
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::poweroff, log));
    EXPECT_THAT(log, HasSubstr(" Successfully powered off VM.\n"));
    EXPECT_EQ("stopped", seen_as(vm));
}

TEST_F(PowerSimTest, SavedMachineRestoringAndThenKilledIsACrash) {
    ASSERT_EQ(0, start_machine()) << start_log;
    ASSERT_TRUE(poll_until("running"));
    // Kept to tell the first run from the second, whose log may not have replaced the old one yet
    // when it is read below.
    const pid_t first = logged_pid();
    std::string log;
    EXPECT_EQ(0, run_logged(vm, &VBOX_VM::stop, log));
    EXPECT_THAT(log, HasSubstr(" Successfully stopped VM.\n"));
    ASSERT_TRUE(poll_until("saved"));
    EXPECT_EQ("stopped", seen_as(vm));

    // Started again from its saved state, it stays restoring.
    env.set_faults("stuck-starting\n");
    // Started past the controller, which therefore learns of the new run from polling alone.
    env.vboxmanage("startvm ganto_sim --type headless");
    ASSERT_TRUE(poll_until("restoring"));
    EXPECT_EQ("restoring", seen_as(vm));
    pid_t restoring = 0;
    ASSERT_TRUE(
        wait_until([&] { return (restoring = logged_pid()) > 0 && restoring != first; }, 10));
    ASSERT_EQ(0, kill(restoring, SIGKILL));
    ASSERT_TRUE(poll_until("aborted"));
    EXPECT_EQ("crashed", seen_as(vm));
}

TEST_F(PowerSimTest, MachineThatIgnoresThePowerOffIsKilled) {
    std::string log = power_off_running_machine_with("ignore-poweroff\n");
    EXPECT_THAT(log, HasSubstr(" VM did not power off when requested.\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    // These seconds pass on the test clock, so the full power-off wait costs the test no such
    // time.
    EXPECT_NEAR(300, total(clock.sleeps()), 1);
    EXPECT_TRUE(poll_until("aborted"));
    EXPECT_EQ("crashed", seen_as(vm));
}

TEST_F(PowerSimTest, RefusedPowerOffKillsAtOnce) {
    std::string log = power_off_running_machine_with("refuse-poweroff\n");
    // The result code is logged as a signed 32-bit number, which is negative because failure codes
    // have the top bit set.
    EXPECT_THAT(log, HasSubstr(" Error in poweroff VM for VM: -2135228413\n"));
    EXPECT_THAT(log, HasSubstr(" VM was successfully terminated.\n"));
    // No power-off wait: at most the few seconds VirtualBox takes to see the
    // killed process end, after which it lets the machine go.
    EXPECT_LT(total(clock.sleeps()), 10);
    EXPECT_NE("running", seen_as(vm));
    EXPECT_TRUE(poll_until("aborted"));
}

TEST_F(PowerSimTest, StartWithoutAProcessIdInTheLogTimesOut) {
    env.set_faults("no-pid\n");
    EXPECT_EQ(ERR_TIMEOUT, start_machine());
    // The same 46 one-second sleeps as with canned answers, here with a machine process that does
    // run but whose log names no id.
    EXPECT_EQ(std::vector<double>(46, 1.0), clock.sleeps());
    EXPECT_THAT(start_log, HasSubstr(" VM failed to start.\n"));
    CaptureStderr();
    vm.lower_vm_process_priority();
    EXPECT_EQ("", GetCapturedStderr()) << "no process id is known";
}

TEST_F(PowerSimTest, RefusedStartGivesTheResultCode) {
    env.set_faults("start-fail VERR_VMX_NO_VMX\n");
    EXPECT_EQ(NS_ERROR_FAILURE, start_machine());
    // The decimal form of NS_ERROR_FAILURE, 0x80004005 read as a signed number: the code returned
    // and the code logged are the same.
    EXPECT_THAT(start_log, HasSubstr(" Error in start VM for VM: -2147467259\n"));
    // A refused start must not enter the wait for a process id, which would add 46 seconds before
    // the error is returned.
    EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
