// The VBoxManage runner: result codes, retries and their waits, the error
// report, the trace and replay files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/wait_until.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The code is placed in parentheses because that is the form the runner picks out of the output.
// This failure is retried even when the caller did not ask for retries.
const std::string LOCKED = "VBoxManage: error: The machine is locked " +
                           code_in_parens(VBOX_E_INVALID_OBJECT_STATE) + "\n";
// Like the lock error, this one brings its own retries and adds its own note to an error report.
const std::string NO_SERVICE = "VBoxManage: error: Failed to create the VirtualBox object! " +
                               code_in_parens(CO_E_SERVER_EXEC_FAILURE) + "\n";
// Stands for any failure with no special treatment: it gets no note, and is retried only on
// request.
const std::string ORDINARY =
    "VBoxManage: error: Invalid machine " + code_in_parens(NS_ERROR_INVALID_ARG) + "\n";

class RunnerTest : public VboxFakeRunnerTest {
protected:
    // Runs one command through the full path of retries, reporting and tracing. vbm_popen rewrites
    // the string it is given, so the arguments are first copied into the command member, where a
    // test can inspect the result. Stderr is captured around this single call, so log never
    // carries text from an earlier run. The 45 is the time limit, which the timeout test checks on
    // its way to the runner.
    int run(const std::string& args, bool report_errors, bool retry, bool trace = true) {
        command = args;
        CaptureStderr();
        int retval = vm.vbm_popen(command, output,
                                  VBM_OPTIONS{"test label", report_errors, retry, 45, trace});
        log = GetCapturedStderr();
        return retval;
    }

    // All three are overwritten by each call to run, so check them before running the next
    // command.
    std::string command, output, log;
};

// Pins how a code is found in free text. Of two parenthesised codes the first wins, so
// (0x80004005) hides the later (0x80bb0007). Hex digits match in either case and the closing
// parenthesis may be missing, but other bracketed words such as (see manual) give 0. The
// RPC_S_SERVER_UNAVAILABLE text beats a parenthesised code even when it comes after it.
TEST_F(RunnerTest, ResultCodeComesFromTheOutput) {
    const struct {
        std::string output;
        int expected;
    } cases[] = {
        {"", 0},
        {"all went well\n", 0},
        {"not a code (see manual)\n", 0},
        {LOCKED, VBOX_E_INVALID_OBJECT_STATE},
        {"error (0x80BB0007)\n", VBOX_E_INVALID_OBJECT_STATE},
        {"first (0x80004005) then (0x80bb0007)\n", NS_ERROR_FAILURE},
        {"cut off (0x80070057", NS_ERROR_INVALID_ARG},
        {"RPC_S_SERVER_UNAVAILABLE\n", RPC_S_SERVER_UNAVAILABLE},
        {"(0x80bb0007) and RPC_S_SERVER_UNAVAILABLE\n", RPC_S_SERVER_UNAVAILABLE},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::string args = "case " + std::to_string(i);
        runner.on(args, cases[i].output);
        std::string out;
        EXPECT_EQ(cases[i].expected, vm.vbm_popen_raw(args, out, 45)) << "case " << i;
        EXPECT_EQ(cases[i].output, out) << "case " << i;
    }
    // Result codes are signed 32-bit values: 0x80BB0007 is 2159738887, and subtracting 4294967296
    // gives -2135228409. Logs and traces print this decimal form.
    EXPECT_EQ(-2135228409, VBOX_E_INVALID_OBJECT_STATE);
}

// The output string starts out as "stale" to prove that a failed start clears it, so a caller
// cannot mistake earlier text for the answer.
TEST_F(RunnerTest, CommandThatCannotStartGivesMinus108) {
    runner.fail_to_start("broken");
    std::string cmd = "broken", out = "stale";
    CaptureStderr();
    EXPECT_EQ(ERR_FOPEN, vm.vbm_popen_raw(cmd, out, 45));
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr(" vbm_popen popen failed! errno = " + std::to_string(EAGAIN) + "\n"));
    EXPECT_EQ("", out);
}

// vbm_popen writes the full command line back into its argument. vbm_popen_raw is different: its
// tests register the bare string, because it adds no program name.
TEST_F(RunnerTest, CommandGetsTheProgramNameWhetherItSucceedsOrNot) {
    runner.on(vbm_line("list vms"), "");
    runner.on(vbm_line("list bad"), ORDINARY);
    EXPECT_EQ(0, run("list vms", false, false));
    EXPECT_EQ(vbm_line("list vms"), command);
    EXPECT_NE(0, run("list bad", false, false));
    EXPECT_EQ(vbm_line("list bad"), command);
    EXPECT_THAT(runner.commands(), ElementsAre(vbm_line("list vms"), vbm_line("list bad")));
}

// An ordinary failure waits a flat 1 between attempts, while lock and service failures wait 1, 2,
// 4, 8, 16; both stop after six attempts. The growth follows the attempt number and not the kind
// of failure: an ordinary failure followed by two locks waits 1, 2, 4. Each attempt is judged on
// its own result, so a lock followed by an ordinary failure without retry ends after one wait.
TEST_F(RunnerTest, RetryScheduleDependsOnTheFailure) {
    const struct {
        std::vector<std::string> outputs;  // one per attempt, the last repeats
        bool retry_on_failure;
        int expected_result;
        std::vector<double> expected_sleeps;
    } cases[] = {
        {{ORDINARY}, false, NS_ERROR_INVALID_ARG, {}},
        {{ORDINARY}, true, NS_ERROR_INVALID_ARG, {1, 1, 1, 1, 1}},
        {{LOCKED}, false, VBOX_E_INVALID_OBJECT_STATE, {1, 2, 4, 8, 16}},
        {{NO_SERVICE}, false, CO_E_SERVER_EXEC_FAILURE, {1, 2, 4, 8, 16}},
        {{NO_SERVICE}, true, CO_E_SERVER_EXEC_FAILURE, {1, 2, 4, 8, 16}},
        {{LOCKED, LOCKED, ""}, false, 0, {1, 2}},
        {{ORDINARY, LOCKED, LOCKED, ""}, true, 0, {1, 2, 4}},
        {{LOCKED, ORDINARY}, false, NS_ERROR_INVALID_ARG, {1}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::string args = "schedule " + std::to_string(i);
        for (const std::string& out : cases[i].outputs) runner.on(vbm_line(args), out);
        // The clock is shared by all cases, so waits left from the previous one would be counted
        // here.
        clock.clear_sleeps();
        EXPECT_EQ(cases[i].expected_result, run(args, false, cases[i].retry_on_failure))
            << "case " << i;
        EXPECT_EQ(cases[i].expected_sleeps, clock.sleeps()) << "case " << i;
        // There is a wait between attempts but none after the last, hence one more attempt than
        // waits.
        EXPECT_EQ(static_cast<int>(cases[i].expected_sleeps.size()) + 1,
                  runner.count(vbm_line(args)))
            << "case " << i;
    }
}

TEST_F(RunnerTest, StartFailureIsRetriedOnlyWhenAsked) {
    runner.fail_to_start(vbm_line("startfail"));
    EXPECT_EQ(ERR_FOPEN, run("startfail", false, false));
    EXPECT_EQ(1, runner.count(vbm_line("startfail")));
    EXPECT_EQ(ERR_FOPEN, run("startfail", false, true));
    // The count runs on across both calls: one attempt from the first, six from the second.
    EXPECT_EQ(1 + 6, runner.count(vbm_line("startfail")));
}

// The first attempt lacks the service and the later ones meet the lock. The output kept is that of
// the last attempt, but the notes cover both kinds of failure seen on the way, and the lock note
// appears once although that failure repeats.
TEST_F(RunnerTest, ErrorReportCarriesTheNotesOnce) {
    runner.on(vbm_line("showvminfo \"m\""), NO_SERVICE);
    runner.on(vbm_line("showvminfo \"m\""), LOCKED);
    EXPECT_EQ(VBOX_E_INVALID_OBJECT_STATE, run("showvminfo \"m\"", true, false));
    std::string notes =
        "\nNotes:\n\n"
        "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
        "be reinstalled.\n\n"
        "Another VirtualBox management application has locked the session for\n"
        "this VM. GANTO cannot properly monitor this VM\n"
        "and so this job will be aborted.\n\n";
    EXPECT_EQ(std::string(LOCKED) + notes, output);
    EXPECT_THAT(log, EndsWith(" Error in test label for VM: -2135228409\nCommand:\n"
                              "VBoxManage -q showvminfo \"m\"\nOutput:\n" +
                              std::string(LOCKED) + notes + "\n"));
}

// The last attempt ends in a lock, yet no note is added: notes belong to the error report, and
// without it the output stays exactly as received.
TEST_F(RunnerTest, WithoutErrorReportOutputIsTheLastAttemptsAndNothingIsLogged) {
    runner.on(vbm_line("x"), ORDINARY);
    runner.on(vbm_line("x"), LOCKED);
    EXPECT_EQ(VBOX_E_INVALID_OBJECT_STATE, run("x", false, true));
    EXPECT_EQ(LOCKED, output);
    EXPECT_EQ("", log);
}

TEST_F(RunnerTest, OrdinaryFailureReportWithoutNotes) {
    runner.on(vbm_line("y"), ORDINARY);
    EXPECT_NE(0, run("y", true, false));
    EXPECT_EQ(ORDINARY, output);
    // This is 0x80070057 read as a signed 32-bit number.
    EXPECT_THAT(log, HasSubstr(" Error in test label for VM: -2147024809\n"));
}

// The failed attempt and the successful one each leave an entry. The regex has to match the whole
// trace, so an extra or missing entry fails the test. The replay file holds bare command lines
// only, without times or results.
TEST_F(RunnerTest, EveryTracedAttemptIsWrittenToTraceAndReplay) {
    runner.on(vbm_line("snapshot \"m\" list "), LOCKED);
    runner.on(vbm_line("snapshot \"m\" list "), "done\n");
    EXPECT_EQ(0, run("snapshot \"m\" list ", false, false));
    EXPECT_EQ("VBoxManage -q snapshot \"m\" list \nVBoxManage -q snapshot \"m\" list \n",
              slot.read("vbox_replay.txt"));
    EXPECT_THAT(slot.read("vbox_trace.txt"),
                testing::MatchesRegex(
                    "[0-9-]+ [0-9:]+ \\([0-9]+\\):\nCommand: VBoxManage -q snapshot \"m\" list \n"
                    "Exit Code: -2135228409\nOutput:\nVBoxManage: error: The machine is locked "
                    "\\(0x80bb0007\\)\n\n"
                    "[0-9-]+ [0-9:]+ \\([0-9]+\\):\nCommand: VBoxManage -q snapshot \"m\" list \n"
                    "Exit Code: 0\nOutput:\ndone\n\n"));
}

TEST_F(RunnerTest, UntracedCommandLeavesNoFiles) {
    EXPECT_EQ(0, run("showvminfo \"m\" --machinereadable ", false, false, false));
    EXPECT_FALSE(slot.exists("vbox_trace.txt"));
    EXPECT_FALSE(slot.exists("vbox_replay.txt"));
}

TEST_F(RunnerTest, UnwritableTraceDoesNotChangeTheResult) {
    // A directory under the trace file's name makes opening it for writing fail, even for root,
    // whom permission bits would not stop.
    ASSERT_EQ(0, ::mkdir(slot.slot_file("vbox_trace.txt").c_str(), 0755));
    runner.on(vbm_line("z"), "fine\n");
    EXPECT_EQ(0, run("z", true, true));
    EXPECT_EQ("VBoxManage -q z\n", slot.read("vbox_replay.txt"));
}

// A code in the output takes precedence over the exit status; without one, any nonzero status here
// becomes NS_ERROR_FAILURE. The exception is the message about missing snapshots, which counts as
// success despite status 1, but no longer does once more text follows it.
TEST_F(RunnerTest, ExitStatusDecidesWhenTheOutputCarriesNoCode) {
    const struct {
        std::string output;
        int exit_status;
        int expected;
    } cases[] = {
        {"", 0, 0},
        {"fine\n", 0, 0},
        {"", 1, NS_ERROR_FAILURE},
        {"VBoxManage: error: Machine 'm' is not currently running.\n", 1, NS_ERROR_FAILURE},
        {"Syntax error\n", 2, NS_ERROR_FAILURE},
        {"", 137, NS_ERROR_FAILURE},
        {LOCKED, 1, VBOX_E_INVALID_OBJECT_STATE},
        {"This machine does not have any snapshots\n", 1, 0},
        {"This machine does not have any snapshots\nand more\n", 1, NS_ERROR_FAILURE},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::string args = "status " + std::to_string(i);
        runner.on(args, cases[i].output, cases[i].exit_status);
        std::string out;
        EXPECT_EQ(cases[i].expected, vm.vbm_popen_raw(args, out, 45)) << "case " << i;
        EXPECT_EQ(cases[i].output, out) << "case " << i;
    }
}

TEST_F(RunnerTest, VBoxManageThatCannotBeRunGivesMinus108NamingThePath) {
    SAVED_ENV_VAR saved_path("PATH");
    // The fake runner supplies the failure, so this value matters only for the message, which must
    // quote it. setenv changes the whole process, which is why saved_path is set up first.
    setenv("PATH", "/nowhere:/also/not", 1);
    const struct {
        int exit_status;
        const char* line;
    } cases[] = {
        {127, " VBoxManage was not found on the search path (PATH=/nowhere:/also/not).\n"},
        {126, " VBoxManage was found but could not be executed (PATH=/nowhere:/also/not).\n"},
    };
    // Both statuses come with the same output, which holds no code, so the exit status alone
    // selects the message. They give ERR_FOPEN instead of the general NS_ERROR_FAILURE.
    for (const auto& c : cases) {
        runner.on(vbm_line("list vms"), "sh: 1: VBoxManage: not found\n", c.exit_status);
        EXPECT_EQ(ERR_FOPEN, run("list vms", false, false)) << c.exit_status;
        EXPECT_THAT(log, EndsWith(c.line));
        EXPECT_THAT(slot.read("vbox_trace.txt"), HasSubstr("Exit Code: -108\n"));
    }
}

// A timeout overrides two of the caller's options: retry is on, yet there is one attempt and no
// wait, and tracing is off, yet the trace gets an entry.
TEST_F(RunnerTest, TimedOutCommandIsTracedAndNotRetried) {
    runner.time_out(vbm_line("showvminfo \"m\" --machinereadable "));
    EXPECT_EQ(ERR_TIMEOUT, run("showvminfo \"m\" --machinereadable ", true, true, false));
    EXPECT_EQ(1, runner.count(vbm_line("showvminfo \"m\" --machinereadable ")));
    EXPECT_THAT(clock.sleeps(), IsEmpty());
    EXPECT_THAT(log, HasSubstr(" VBoxManage did not answer in time and was stopped.\n"));
    EXPECT_THAT(log, HasSubstr(" Error in test label for VM: -182\n"));
    EXPECT_THAT(slot.read("vbox_trace.txt"),
                HasSubstr("Command: VBoxManage -q showvminfo \"m\" --machinereadable \n"
                          "Exit Code: -182\n"));
    EXPECT_EQ(std::vector<unsigned int>{45}, runner.timeouts());
}

}  // namespace

namespace {

// Against the VirtualBox stand-in.
class RunnerSimTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so the tests below need no check
        // of their own.
        if (!env.sim_available()) GTEST_SKIP() << "VirtualBox stand-in not built";
    }

    // The command is taken by value because vbm_popen modifies it; the rewritten line is dropped
    // here, unlike in RunnerTest.
    int run(std::string command, bool report_errors, bool retry) {
        CaptureStderr();
        int retval =
            vm.vbm_popen(command, output, VBM_OPTIONS{"sim", report_errors, retry, 45, true});
        log = GetCapturedStderr();
        return retval;
    }

    VBOX_SIM_ENV env;
    FAKE_CLOCK clock;
    // Must stay below clock: members are built in order and destroyed in reverse, so the clock it
    // refers to outlives it.
    SCOPED_CLOCK scoped_clock{clock};
    VBOX_VM vm;
    std::string output, log;
};

// Puts a backslash before each quote and backslash, the form in which showvminfo prints values
// here. For example, say "hi" becomes say \"hi\".
std::string machine_readable(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Names and paths holding quotes, backslashes, semicolons, $(...) and backticks must pass through
// the shell unchanged. Two things are checked: the values come back literally in showvminfo, and
// none of the embedded touch commands ran, since each would have left a file of its own.
TEST_F(RunnerSimTest, HostileNamesAndPathsReachVirtualBoxLiterally) {
    const std::string folder = env.slot() + "/a b$(touch pwned1);'q'`touch pwned2`";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    const std::string description = "say \"hi\" \\ $(touch pwned3); touch pwned4 `touch pwned5`";
    ASSERT_EQ(0, run("createvm --name " + vbm_quote("ganto_x") + " --basefolder " +
                         vbm_quote(folder) + " --register",
                     true, false))
        << log;
    ASSERT_EQ(0, run("modifyvm " + vbm_quote("ganto_x") + " --description " +
                         vbm_quote(description) + " ",
                     true, false))
        << log;
    ASSERT_EQ(0, run("showvminfo " + vbm_quote("ganto_x") + " --machinereadable ", true, false));
    EXPECT_THAT(output, HasSubstr("description=\"" + machine_readable(description) + "\"\n"));
    EXPECT_THAT(output, HasSubstr("CfgFile=\"" +
                                  machine_readable(folder + "/ganto_x/ganto_x.vbox") + "\""));
    for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"}) {
        EXPECT_FALSE(env.exists(name)) << name;
    }
}

TEST_F(RunnerSimTest, SessionLockIsRetriedWithGrowingWaits) {
    ASSERT_EQ(0, run("createvm --name \"ganto_x\" --register", true, false)) << log;
    // The first two showvminfo calls fail with the lock and the third succeeds, which gives the
    // waits 1 and 2.
    env.set_faults("fail showvminfo 2 session-lock\n");
    clock.clear_sleeps();
    EXPECT_EQ(0, run("showvminfo \"ganto_x\" --machinereadable ", true, false)) << log;
    EXPECT_EQ((std::vector<double>{1, 2}), clock.sleeps());
    std::string trace = env.read("vbox_trace.txt");
    size_t locked = 0;
    for (size_t at = trace.find("Exit Code: -2135228409\n"); at != std::string::npos;
         at = trace.find("Exit Code: -2135228409\n", at + 1)) {
        ++locked;
    }
    EXPECT_EQ(2u, locked);
    // Error reporting was on, but only a final failure is reported; attempts that a later one
    // makes good show up in the trace alone.
    EXPECT_EQ("", log);
}

TEST_F(RunnerSimTest, UnknownMachineIsAnErrorReport) {
    EXPECT_EQ(VBOX_E_OBJECT_NOT_FOUND,
              run("showvminfo \"nothing\" --machinereadable ", true, false));
    // The number is 0x80BB0001 as a signed 32-bit value. The report quotes the command with the
    // program name already added.
    EXPECT_THAT(log,
                HasSubstr(" Error in sim for VM: -2135228415\nCommand:\n"
                          "VBoxManage -q showvminfo \"nothing\" --machinereadable \nOutput:\n"));
    EXPECT_THAT(output, HasSubstr("VBOX_E_OBJECT_NOT_FOUND"));
}

}  // namespace
