// VirtualBox's logs in the slot: tails and copies, the guest-log echo, the
// failure dump and exit status, the failure markers and the floppy channel.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/wait_until.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/guest_log_echo.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Tests how a VBOX_VM reads, copies and interprets VirtualBox's logs. LogsTest writes log files
// into a temporary slot or fills vm_log and vm_log_copy directly, then calls one method and checks
// its result together with what it wrote to stderr. LogsSimTest instead starts a machine under the
// simulated VirtualBox, so the log is written by another process and reaches vm_log through
// poll(). That order matters there: the failure checks look at the text already held, so a poll
// has to come between start() and the checks. Stderr capture cannot be nested, so each capture is
// collected before the next one begins.
const char SOURCE_LOG[] = "ganto_test/Logs/VBox.log";

// Lines "00:00:<n>.000000 filler ..." of exactly 100 bytes each.
std::string log_lines(int count, int first = 0) {
    // The width is 8 for the clock, 1 for the dot, 6 for the fraction, 1 for the blank, 83 for the
    // padded word and 1 for the newline, which makes 100. The buffer has one more byte for the
    // terminator; a wider format would be cut and lose its newline.
    std::string text;
    for (int i = first; i < first + count; ++i) {
        char line[101];
        // The line number is the time in seconds, so log_lines(3, 100) begins at 00:01:40 and
        // batches with different starting numbers have different text.
        snprintf(line, sizeof(line), "%02d:%02d:%02d.%06d %-83s\n", i / 3600, i / 60 % 60, i % 60,
                 0, "filler");
        text += line;
    }
    return text;
}

// Starts a process standing for the machine's that ends at once with `status`
// and is left for the controller to reap; false when it did not end.
bool start_ended_machine(BACKGROUND_CHILD& machine, int status) {
    CHILD_SPEC spec;
    spec.body = [status] { return status; };
    return machine.start(spec) && machine.wait_ended(10);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LogsTest : public testing::Test {
protected:
    LogsTest() {
        config.job_vm_name = "ganto_test";
        vm.set_command_runner(runner);
        name_registered_machine(vm, config, runner);
    }

    // VirtualBox found with its home in the slot's "home".
    void discover_home_in_slot() {
        set_env_var("VBOX_USER_HOME", slot.slot_file("home").c_str());
        ASSERT_EQ(0, discover_virtualbox(vm, runner, "4.3.12r93733"));
    }

    // Collects the warnings in a member instead of letting them reach the test output, so a test
    // can check both the text read and the complaints about it. Each call overwrites the warnings
    // of the one before.
    int read_vm_log(std::string& log, bool tail) {
        CaptureStderr();
        int retval = vm.get_vm_log(log, tail);
        warnings = GetCapturedStderr();
        return retval;
    }

    // The guest lines echoed by one poll's echo of the slot's copy of the
    // log holding `log`, a copy of the log of inode `log_inode` of the
    // machine this process started (or before it started one, when
    // `started` is false). A log grows: for the same inode, `log` holds what
    // the last call was given, and more.
    std::string echo(const std::string& log, ino_t log_inode = 1, bool started = true) {
        if (log_inode == echo_copy.inode) {
            EXPECT_EQ(0, log.compare(0, echoed_log.size(), echoed_log)) << "not a grown log";
        }
        echoed_log = log;
        slot.write("echo_copy.log", log);
        echo_copy.copy.reset(::open(slot.slot_file("echo_copy.log").c_str(), O_RDONLY));
        echo_copy.valid = true;
        echo_copy.device = 1;
        echo_copy.inode = log_inode;
        echo_copy.copied_size = static_cast<off_t>(log.size());
        CaptureStderr();
        guest_echo.echo(echo_copy, started);
        return GetCapturedStderr();
    }

    // The echo of `log` when the log could not be brought up to date.
    std::string echo_without_current_log(const std::string& log) {
        slot.write("echo_copy.log", log);
        CaptureStderr();
        guest_echo.echo(VM_LOG_COPY_STATE(), true);
        return GetCapturedStderr();
    }

    VBOX_TEMP_SLOT slot;
    SAVED_ENV_VAR saved_vbox_home{"VBOX_USER_HOME"};
    VBOX_FAKE_RUNNER runner;
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    GUEST_LOG_ECHO guest_echo;
    VM_LOG_COPY_STATE echo_copy;
    std::string echoed_log;
    std::string warnings;
};

// Fifty lines are 5000 bytes and fit into the 8192-byte tail, so the tail and the whole log are
// the same. The read also leaves a full copy in the slot under VBox.log.
TEST_F(LogsTest, SmallLogIsReadWholeAndLargeOneAsItsTail) {
    std::string small = log_lines(50);
    slot.write(SOURCE_LOG, small);
    std::string log;
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ(small, log);
    EXPECT_EQ(small, slot.read("VBox.log"));

    std::string large = log_lines(1000);
    slot.write(SOURCE_LOG, large);
    // The log has 100000 bytes, so its last 8192 begin at offset 91808, 8 bytes into a line. The
    // remaining 92 bytes of that cut line are dropped, which leaves 81 whole lines, or 8100 bytes.
    // Callers that scan a tail therefore start on a line with its stamp intact.
    ASSERT_EQ(0, read_vm_log(log, true));
    // The last 8192 bytes start 8 bytes before a line boundary.
    EXPECT_EQ(large.substr(large.size() - 8100), log);
    ASSERT_EQ(0, read_vm_log(log, false));
    EXPECT_EQ(large, log);
    EXPECT_EQ("", warnings);
}

TEST_F(LogsTest, CopyTakesOnlyWhatWasAppendedAndStartsOverWhenReplaced) {
    std::string first = log_lines(10);
    slot.write(SOURCE_LOG, first);
    std::string log;
    ASSERT_EQ(0, read_vm_log(log, true));

    // Changing bytes already copied does not show: only new bytes are taken.
    std::string changed = first;
    changed[0] = 'X';
    std::string more = log_lines(5, 10);
    slot.write(SOURCE_LOG, changed);
    slot.append(SOURCE_LOG, more);
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ(first + more, log);

    // A log that shrank is copied again from its start.
    std::string shorter = log_lines(3, 100);
    slot.write(SOURCE_LOG, shorter);
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ(shorter, log);

    // A new log file (VirtualBox rotates on every start) is copied whole.
    std::string rotated = log_lines(20, 200);
    slot.write("rotated.log", rotated);
    ASSERT_EQ(
        0, std::rename(slot.slot_file("rotated.log").c_str(), slot.slot_file(SOURCE_LOG).c_str()));
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ(rotated, log);
    EXPECT_EQ(rotated, slot.read("VBox.log"));

    // A copy changed behind our back is replaced.
    slot.write("VBox.log", "junk");
    ASSERT_EQ(0, read_vm_log(log, false));
    EXPECT_EQ(rotated, log);
}

// The copy is held open between polls; whatever happens to the file at its
// path, a poll's tail is what the source holds, and so is the copy.
TEST_F(LogsTest, CopyRemovedOrReplacedIsMadeAgain) {
    const std::string text = log_lines(30);
    slot.write(SOURCE_LOG, text);
    std::string log;
    ASSERT_EQ(0, read_vm_log(log, true));
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"removed", [&] { ASSERT_EQ(0, ::unlink(slot.slot_file("VBox.log").c_str())); }},
        {"replaced by a file of the same size",
         [&] {
             slot.write("other.log", std::string(text.size(), 'x'));
             ASSERT_EQ(0, std::rename(slot.slot_file("other.log").c_str(),
                                      slot.slot_file("VBox.log").c_str()));
         }},
        {"grown", [&] { slot.append("VBox.log", "stray\n"); }},
        {"nothing", [] {}},
    };
    for (const auto& c : changes) {
        c.change();
        log.clear();
        ASSERT_EQ(0, read_vm_log(log, true)) << c.what;
        EXPECT_EQ(text, log) << c.what;
        EXPECT_EQ(text, slot.read("VBox.log")) << c.what;
    }
    slot.append(SOURCE_LOG, "appended\n");
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ(text + "appended\n", log);
    EXPECT_EQ("", warnings);
}

TEST_F(LogsTest, StaleAndMissingLogs) {
    slot.write("VBox.log", "old copy\n");
    std::string log = "unchanged";
    ASSERT_EQ(0, read_vm_log(log, true));
    EXPECT_EQ("old copy\n", log);
    EXPECT_THAT(warnings, HasSubstr(" WARNING: Stale VirtualBox VM Log used.\n"));

    ASSERT_EQ(0, ::unlink(slot.slot_file("VBox.log").c_str()));
    log = "unchanged";
    EXPECT_EQ(ERR_NOT_FOUND, read_vm_log(log, true));
    EXPECT_EQ("unchanged", log);
    EXPECT_THAT(warnings, HasSubstr(" WARNING: Stale VirtualBox VM Log Not Found.\n"));

    discover_home_in_slot();
    CaptureStderr();
    EXPECT_EQ(ERR_NOT_FOUND, vm.get_system_log(log, true));
    std::string system_warnings = GetCapturedStderr();
    EXPECT_THAT(system_warnings, HasSubstr(" WARNING: Stale VirtualBox System Log used.\n"));
    EXPECT_THAT(system_warnings, HasSubstr(" WARNING: Stale VirtualBox System Log Not Found.\n"));

    slot.write("home/VBoxSVC.log", "service\n");
    EXPECT_EQ(0, vm.get_system_log(log, true));
    EXPECT_EQ("service\n", log);
    EXPECT_EQ("service\n", slot.read("VBoxSVC.log"));

    CaptureStderr();
    EXPECT_EQ(ERR_NOT_FOUND, vm.get_trace_log(log, true));
    EXPECT_EQ("", GetCapturedStderr());
    slot.write("vbox_trace.txt", "trace\n");
    EXPECT_EQ(0, vm.get_trace_log(log, true));
    EXPECT_EQ("trace\n", log);
}

TEST_F(LogsTest, GuestLinesAreEchoedOnceInOrder) {
    const std::string a = "00:00:05.100000 VMMDev: Guest Log: alpha\n";
    const std::string b = "00:00:05.200000 VMMDev: Guest Log: beta\n";
    const std::string c = "00:00:06.000000 VMMDev: Guest Log: gamma\n";
    const std::string partial = "00:00:07.000000 VMMDev: Guest Log: delta";
    const std::string other = "00:00:06.500000 Console: Machine state changed to 'Running'\n";
    const std::string unstamped = "VMMDev: Guest Log: no stamp\njunk Guest Log: no stamp either\n";
    const struct {
        std::string tail;
        std::vector<const char*> echoed;
    } polls[] = {
        {a + b, {"Guest Log: alpha\n", "Guest Log: beta\n"}},
        {a + b, {}},
        {a + b + c + other + partial, {"Guest Log: gamma\n"}},
        {a + b + c + other + partial + "\n", {"Guest Log: delta\n"}},
        {a + b + c + other + partial + "\n" + unstamped, {}},
        {a + b + c + other + partial + "\n" + unstamped, {}},
    };
    for (size_t i = 0; i < sizeof(polls) / sizeof(polls[0]); ++i) {
        std::string log = echo(polls[i].tail);
        size_t lines = std::count(log.begin(), log.end(), '\n');
        EXPECT_EQ(polls[i].echoed.size(), lines) << "poll " << i << ": " << log;
        for (const char* line : polls[i].echoed) {
            EXPECT_THAT(log, HasSubstr(std::string("): ") + line)) << "poll " << i;
        }
    }
}

// VirtualBox stamps its lines to the microsecond, and lines written within
// one carry the same stamp: each is echoed, once, also when the slot's copy
// of the log is made again.
TEST_F(LogsTest, GuestLinesOfOneStampAreEachEchoedOnce) {
    slot.write(SOURCE_LOG,
               "00:00:00.000100 Process ID: 4242\n"
               "00:00:08.178618 VMMDev: Guest Log: web page on port 80\n"
               "00:00:08.178618 VMMDev: Guest Log: job of 600 s started\n");
    ASSERT_EQ(0, vm.get_vm_process_id());
    CaptureStderr();
    vm.poll(false);
    slot.append(SOURCE_LOG, "00:00:08.178618 VMMDev: Guest Log: floppy: no drive\n");
    vm.poll(false);
    slot.write("VBox.log", "a copy spoilt");
    vm.poll(false);
    std::string log = GetCapturedStderr();
    for (const char* line : {"web page on port 80", "job of 600 s started", "floppy: no drive"}) {
        EXPECT_EQ(1u, occurrences(log, std::string("): Guest Log: ") + line + "\n")) << log;
    }
    EXPECT_EQ(slot.read(SOURCE_LOG), slot.read("VBox.log"));
}

// Each machine run writes a new log stamped from zero. The echo follows the
// current run's log from its start; a log found before this process started
// its machine is an earlier run's, already echoed by its wrapper; a stale
// copy (no current log) echoes nothing.
TEST_F(LogsTest, GuestEchoStartsAfreshWithEachMachineRun) {
    const std::string late = "00:09:00.000000 VMMDev: Guest Log: first run, late\n";
    const std::string early = "00:00:03.000000 VMMDev: Guest Log: second run, early\n";
    const std::string next = "00:00:04.000000 VMMDev: Guest Log: second run, next\n";
    const struct {
        const char* what;
        std::string tail;
        ino_t inode;
        bool started;
        bool current;
        std::vector<const char*> echoed;
    } polls[] = {
        {"the earlier run's log before the start", late, 1, false, true, {}},
        {"the same log again", late, 1, false, true, {}},
        {"the new run's log", early, 2, true, true, {"second run, early"}},
        {"the new log grown", early + next, 2, true, true, {"second run, next"}},
        {"a stale copy",
         early + next + "00:00:05.000000 VMMDev: Guest Log: stale\n",
         2,
         true,
         false,
         {}},
        {"a third log", late, 3, true, true, {"first run, late"}},
    };
    for (size_t i = 0; i < sizeof(polls) / sizeof(polls[0]); ++i) {
        std::string log = polls[i].current ? echo(polls[i].tail, polls[i].inode, polls[i].started)
                                           : echo_without_current_log(polls[i].tail);
        size_t lines = std::count(log.begin(), log.end(), '\n');
        EXPECT_EQ(polls[i].echoed.size(), lines)
            << "poll " << i << " (" << polls[i].what << "): " << log;
        for (const char* line : polls[i].echoed) {
            EXPECT_THAT(log, HasSubstr(std::string("): Guest Log: ") + line + "\n"))
                << "poll " << i << " (" << polls[i].what << ")";
        }
    }
}

// The machine's polls echo what its own run's log gains, and nothing of a
// log an earlier run left.
TEST_F(LogsTest, PollsEchoTheGuestLinesOfTheRunThisProcessStarted) {
    slot.write(SOURCE_LOG, "00:09:00.000000 VMMDev: Guest Log: earlier run\n");
    CaptureStderr();
    vm.poll(false);
    EXPECT_THAT(GetCapturedStderr(), Not(HasSubstr("Guest Log:")));

    // The machine starts: a new log that names its process.
    slot.write("new.log",
               "00:00:00.000100 Process ID: 4242\n"
               "00:00:01.000000 VMMDev: Guest Log: this run\n");
    ASSERT_EQ(0,
              std::rename(slot.slot_file("new.log").c_str(), slot.slot_file(SOURCE_LOG).c_str()));
    ASSERT_EQ(0, vm.get_vm_process_id());
    CaptureStderr();
    vm.poll(false);
    slot.append(SOURCE_LOG, "00:00:02.000000 VMMDev: Guest Log: later\n");
    vm.poll(false);
    vm.poll(false);
    std::string log = GetCapturedStderr();
    EXPECT_EQ(1u, occurrences(log, "): Guest Log: this run\n")) << log;
    EXPECT_EQ(1u, occurrences(log, "): Guest Log: later\n")) << log;
    EXPECT_THAT(log, Not(HasSubstr("earlier run")));
}

// However much the guest writes between two polls, every line it wrote is
// echoed once, in order; a line a poll finds half written is echoed once
// the next finds it ended.
TEST_F(LogsTest, BurstOfGuestOutputBetweenTwoPollsIsEchoedWhole) {
    slot.write(SOURCE_LOG, "00:00:00.000100 Process ID: 4242\n");
    ASSERT_EQ(0, vm.get_vm_process_id());
    CaptureStderr();
    vm.poll(false);
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        // Stamps a tenth of a second apart, from a tenth after zero.
        const int tenths = i + 1;
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "00:%02d:%02d.%06d ", tenths / 600, tenths / 10 % 60,
                 tenths % 10 * 100000);
        expected.push_back("Guest Log: burst line " + std::to_string(i));
        burst += stamp + std::string("VMMDev: ") + expected.back() + "\n";
        if (i % 100 == 0) burst += std::string(stamp) + "Some other line of VirtualBox\n";
    }
    ASSERT_GT(burst.size(), 10u * 8192);
    expected.push_back("Guest Log: cut by a poll");
    slot.append(SOURCE_LOG, burst + "00:59:00.000000 VMMDev: Guest Log: cut");
    vm.poll(false);
    slot.append(SOURCE_LOG, " by a poll\n");
    vm.poll(false);
    vm.poll(false);
    std::istringstream log(GetCapturedStderr());
    std::vector<std::string> echoed;
    for (std::string line; std::getline(log, line);) {
        const std::string::size_type guest = line.find("): Guest Log: ");
        if (guest != std::string::npos) echoed.push_back(line.substr(guest + 3));
    }
    EXPECT_EQ(expected, echoed);
}

TEST_F(LogsTest, HypervisorDumpAndExitStatus) {
    slot.write(SOURCE_LOG, "vm log\n");
    slot.write("vbox_trace.txt", "trace log\n");
    discover_home_in_slot();
    slot.write("home/VBoxSVC.log", "system log\n");
    CaptureStderr();
    vm.dump_hypervisor_logs(false);
    EXPECT_EQ("", GetCapturedStderr());

    CaptureStderr();
    vm.dump_hypervisor_logs(true);
    EXPECT_EQ(
        "\n    Hypervisor System Log:\n\nsystem log\n\n    VM Execution Log:\n\nvm log\n\n"
        "    VM Trace Log:\n\ntrace log\n",
        GetCapturedStderr());

    unsigned long code = 99;
    EXPECT_EQ(0, vm.get_vm_exit_code(code));
    EXPECT_EQ(0u, code);

    BACKGROUND_CHILD machine;
    ASSERT_TRUE(start_ended_machine(machine, 3));
    learn_process_id(vm, machine.pid());
    CaptureStderr();
    vm.dump_hypervisor_logs(false);
    EXPECT_EQ("\n    VM Exit Code: 768 (0x300)\n\n", GetCapturedStderr());
    EXPECT_EQ(0, vm.get_vm_exit_code(code));
    EXPECT_EQ(0u, code);  // already collected by the dump
}

TEST_F(LogsTest, ExitCodeOfTheMachineProcess) {
    BACKGROUND_CHILD machine;
    ASSERT_TRUE(start_ended_machine(machine, 5));
    learn_process_id(vm, machine.pid());
    unsigned long code = 0;
    EXPECT_EQ(0, vm.get_vm_exit_code(code));
    EXPECT_TRUE(WIFEXITED(static_cast<int>(code)) && WEXITSTATUS(static_cast<int>(code)) == 5);
}

TEST_F(LogsTest, FailureMarkersInTheLog) {
    enum { DISABLED, IN_USE, NOT_SUPPORTED, HOST_MEMORY, GUEST_MEMORY, NONE };
    const struct {
        const char* marker;
        int test;
    } cases[] = {
        {"VERR_VMX_MSR_LOCKED_OR_DISABLED", DISABLED},
        {"VERR_SVM_DISABLED", DISABLED},
        {"VERR_VMX_MSR_VMXON_DISABLED", DISABLED},
        {"VERR_VMX_MSR_SMX_VMXON_DISABLED", DISABLED},
        {"VERR_VMX_IN_VMX_ROOT_MODE", IN_USE},
        {"VERR_SVM_IN_USE", IN_USE},
        {"VERR_VMX_NO_VMX", NOT_SUPPORTED},
        {"VERR_SVM_NO_SVM", NOT_SUPPORTED},
        {"VERR_EM_NO_MEMORY", HOST_MEMORY},
        {"VERR_NO_MEMORY", HOST_MEMORY},
        {"EXIT_OUT_OF_MEMORY", GUEST_MEMORY},
        {"", NONE},
        {"VERR_VMX_UNABLE_TO_START_VM", NONE},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Each case is another machine's run, with a log of its own.
        VBOX_VM machine{config};
        slot.write(SOURCE_LOG, std::string("00:00:01.000000 Power up failed (vrc=") +
                                   cases[i].marker + ", rc=NS_ERROR_FAILURE (0X80004005))\n");
        machine.refresh_vm_log();
        EXPECT_EQ(cases[i].test == DISABLED, machine.is_logged_failure_vm_extensions_disabled())
            << "case " << i;
        EXPECT_EQ(cases[i].test == IN_USE, machine.is_logged_failure_vm_extensions_in_use())
            << "case " << i;
        EXPECT_EQ(cases[i].test == NOT_SUPPORTED,
                  machine.is_logged_failure_vm_extensions_not_supported())
            << "case " << i;
        EXPECT_EQ(cases[i].test == HOST_MEMORY, machine.is_logged_failure_host_out_of_memory())
            << "case " << i;
        EXPECT_EQ(cases[i].test == GUEST_MEMORY,
                  machine.is_logged_failure_guest_job_out_of_memory())
            << "case " << i;
    }
}

TEST_F(LogsTest, OnlyTheSessionLockIsRecoverable) {
    EXPECT_TRUE(vm.is_virtualbox_error_recoverable(VBOX_E_INVALID_OBJECT_STATE));
    EXPECT_FALSE(vm.is_virtualbox_error_recoverable(CO_E_SERVER_EXEC_FAILURE));
    EXPECT_FALSE(vm.is_virtualbox_error_recoverable(ERR_FOPEN));
    EXPECT_FALSE(vm.is_virtualbox_error_recoverable(0));
}

TEST_F(LogsTest, FloppyTextNeedsAnEnabledChannel) {
    std::string text = "hello guest";
    EXPECT_EQ(1, vm.write_floppy(text));
    config.enable_floppyio = true;
    EXPECT_EQ(1, vm.write_floppy(text));
    EXPECT_EQ(1, vm.read_floppy(text));

    // Creating the machine makes the channel and its image.
    config.floppy_image_name = "vm_floppy.img";
    CaptureStderr();
    EXPECT_EQ(0, vm.create_vm());
    GetCapturedStderr();
    ASSERT_TRUE(vm.floppy_channel() && vm.floppy_channel()->ready());
    EXPECT_EQ(0, vm.write_floppy(text));
    std::string image = slot.read("vm_floppy.img");
    ASSERT_EQ(28672u, image.size());
    EXPECT_EQ(text, image.substr(0, text.size()));
    EXPECT_EQ(1, image[28670]);
    std::string received = "stale";
    EXPECT_EQ(0, vm.read_floppy(received));
}

}  // namespace

namespace {

// Against the VirtualBox stand-in: the machine process writes VBox.log.
class LogsSimTest : public VboxSimMachineTest {
protected:
    // Starts the machine and polls until it has written `text` to its log;
    // returns everything the polls logged.
    std::string start_and_poll_until(const std::string& text) {
        std::string log;
        CaptureStderr();
        int started = vm.start();
        if (started == 0) {
            (void)wait_until(
                [&] { return env.read("ganto_sim/Logs/VBox.log").find(text) != std::string::npos; },
                10);
        }
        for (int i = 0; i < 3; ++i) vm.poll(false);
        log = GetCapturedStderr();
        EXPECT_EQ(0, started) << log;
        return log;
    }
};

TEST_F(LogsSimTest, GuestLinesAreEchoedOnce) {
    env.set_faults("time-scale 100\n");
    env.set_guest_script("at 1 log stage one done\nafter 1 log stage two done\nafter 1 log last\n");
    std::string log = start_and_poll_until("Guest Log: last");
    // Further polls see the same log again. Their output is added to the first batch, so a line
    // echoed a second time would raise its count to 2.
    for (int i = 0; i < 3; ++i) {
        CaptureStderr();
        vm.poll(true);
        log += GetCapturedStderr();
    }
    EXPECT_EQ(1u, occurrences(log, "): Guest Log: stage one done\n")) << log;
    EXPECT_EQ(1u, occurrences(log, "): Guest Log: stage two done\n")) << log;
    EXPECT_EQ(1u, occurrences(log, "): Guest Log: last\n")) << log;
    EXPECT_LT(log.find("stage one"), log.find("stage two"));
}

TEST_F(LogsSimTest, LoggedFailuresAreRecognised) {
    const char* markers[] = {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_VMX_IN_VMX_ROOT_MODE",
                             "VERR_SVM_NO_SVM", "VERR_EM_NO_MEMORY", "EXIT_OUT_OF_MEMORY"};
    for (size_t i = 0; i < 5; ++i) {
        VBOX_JOB_CONFIG machine_config;
        VBOX_VM machine{machine_config};
        machine_config.job_vm_name = "ganto_sim";
        name_registered_machine(machine, machine_config);
        env.set_faults(std::string("log-marker ") + markers[i] + "\n");
        CaptureStderr();
        ASSERT_EQ(0, machine.start()) << "case " << i;
        machine.poll(false);
        EXPECT_EQ(0, machine.poweroff()) << "case " << i;
        GetCapturedStderr();
        const bool found[] = {machine.is_logged_failure_vm_extensions_disabled(),
                              machine.is_logged_failure_vm_extensions_in_use(),
                              machine.is_logged_failure_vm_extensions_not_supported(),
                              machine.is_logged_failure_host_out_of_memory(),
                              machine.is_logged_failure_guest_job_out_of_memory()};
        for (size_t test = 0; test < 5; ++test) {
            EXPECT_EQ(test == i, found[test]) << "case " << i << ", test " << test;
        }
    }
}

TEST_F(LogsSimTest, FailedPowerUpLeavesItsMarkerInTheLog) {
    env.set_faults("start-fail VERR_SVM_DISABLED\n");
    CaptureStderr();
    EXPECT_EQ(NS_ERROR_FAILURE, vm.start());
    vm.poll(false);
    GetCapturedStderr();
    EXPECT_TRUE(vm.is_logged_failure_vm_extensions_disabled());
    EXPECT_FALSE(vm.is_logged_failure_host_out_of_memory());
}

}  // namespace
