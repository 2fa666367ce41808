// How the emulator reads the end of a run: exit statuses and exit files,
// restarts after a temporary exit, kills by timeout or script, answers to
// upload requests.
#include <gtest/gtest.h>

#include "tests/support/client_emu_run.h"

namespace {

// The report gives times to the millisecond: each may be off by half of one,
// a difference of two by one.
constexpr double REPORT_TIME_TOLERANCE = 0.001 + 1e-9;

// Each test runs the emulator on a child job whose behaviour is picked by the first argument of
// run_job, then compares the emulator's own exit code and the parsed report_ with a table row. The
// report belongs to the latest run, so a loop has to check it before its next pass.
class ClientEmuOutcomeTest : public ClientEmuTest {
protected:
    // Options of a session, and the runs and exit code they give.
    struct RUNS_CASE {
        // Options for the emulator, not for the job; the tests add their common options before or
        // after these.
        std::vector<std::string> args;
        // Expected length of the report's "runs" list. With 1 the loops stop before they look at a
        // second run.
        std::size_t runs;
        // The emulator's own exit code, which is not the status the job ended with.
        int exit_code;
    };

    // The way to end travels in an environment variable, written as a verb and its values
    // separated by colons, such as "finish:194". The options are taken by value so that --quiet
    // can be appended without touching the caller's list.
    CHILD_RESULT run_exit(const std::string& how, std::vector<std::string> args = {}) {
        args.push_back("--quiet");
        return run_job("exit", args, {std::string(CLIENT_EMU_CHILD_ARG_ENV) + "=" + how});
    }
};

// The emulator's exit code groups the outcomes: 0 for success, 3 for a temporary exit, 4 for an
// error or an unfinished job, 5 for a crash. Different job statuses therefore share one exit code,
// and the report has to tell them apart.
TEST_F(ClientEmuOutcomeTest, EndOfTheJobIsReadAsTheClientReadsIt) {
    const struct {
        const char* how;
        int exit_code;
        const char* outcome;
        // Negative codes show what is left after truncation: -148 gives 108, because -148 + 256 =
        // 108, and -2147024809, which is 0x80070057, gives 0x57 = 87.
        int exit_status;  // -1: none
        // 0 means that no signal ended the job. A row has either a signal or an exit status: the
        // job killed by signal 9 must have a null exit_status.
        int signal;
        // A fragment to be found inside the reported text, not the whole of it.
        const char* meaning;
    } cases[] = {
        {"finish:0", 0, "success", 0, 0, "finished with status 0: job done"},
        {"finish:194", 4, "error", 194, 0, "aborted"},
        {"finish:205", 4, "error", 205, 0, "ran out of memory"},
        {"finish:-148", 4, "error", 108, 0, "error -148"},
        // The job's log gives the whole code; the status keeps its low eight bits.
        {"finish:-2147024809", 4, "error", 87, 0,
         "the low eight bits of VirtualBox's result code 0x80070057"},
        {"temporary:600:Waiting for memory:notice", 3, "temporary_exit", 0, 0,
         "start again in 600 s, reason: Waiting for memory (shown as a notice)"},
        {"temporary:86400", 3, "temporary_exit", 0, 0, "reason: none given"},
        {"plain:0", 4, "unfinished", 0, 0, "early exit"},
        {"crash", 5, "crashed", 193, 0, "crash report"},
        {"signal:9", 5, "crashed", -1, 9, "signal 9"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("case ") + std::to_string(i) + " " + cases[i].how);
        CHILD_RESULT result = run_exit(cases[i].how);
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << result.err;
        const JSON_VALUE& run = report_["runs"][0];
        EXPECT_EQ(run["outcome"].str(), cases[i].outcome);
        // Null is mapped to the table's value for "none", so one comparison covers both the rows
        // with a status and the one without.
        EXPECT_EQ(run["exit_status"].is_null() ? -1 : run["exit_status"].integer(),
                  cases[i].exit_status);
        EXPECT_EQ(run["signal"].is_null() ? 0 : run["signal"].integer(), cases[i].signal);
        EXPECT_NE(run["meaning"].str().find(cases[i].meaning), std::string::npos)
            << run["meaning"].str();
        // Only the job that finished with status 0 is expected to have left this file. "plain:0"
        // also ends with status 0 but has no such file, and that is why its outcome is
        // "unfinished" and not "success".
        EXPECT_EQ(run["exit_files"].has("ganto_finish_called"),
                  std::string(cases[i].how) == "finish:0");
    }
}

// The exit file has the delay, the reason and the word "notice" on a line each. The report must
// carry both the raw text and the three values read from it.
TEST_F(ClientEmuOutcomeTest, TemporaryExitRecordsTheFileAndItsParts) {
    CHILD_RESULT result = run_exit("temporary:600:Waiting for memory:notice");
    EXPECT_EQ(result.exit_code(), 3);
    const JSON_VALUE& run = report_["runs"][0];
    EXPECT_EQ(run["exit_files"]["ganto_temporary_exit"].str(), "600\nWaiting for memory\nnotice\n");
    EXPECT_EQ(run["temporary_exit"]["delay"].integer(), 600);
    EXPECT_EQ(run["temporary_exit"]["reason"].str(), "Waiting for memory");
    EXPECT_TRUE(run["temporary_exit"]["notice"].boolean());
}

// The job asks for a delay of 86400 s, which --restart-delay cuts to 0.2 s so that the test can
// wait for the second run. Without --restart, or with --max-runs 1, the session ends after the
// first run and the exit code is 3, that of a temporary exit.
TEST_F(ClientEmuOutcomeTest, RestartAfterTemporaryExitWithTheDelayShortened) {
    const RUNS_CASE cases[] = {
        {{"--restart", "--restart-delay", "0.2"}, 2, 0},
        {{}, 1, 3},
        {{"--restart", "--max-runs", "1"}, 1, 3},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // The slot is used again by the next case, and every case expects its first run to ask for
        // "try later". The marker of an earlier case is therefore removed first; on the first pass
        // there is none, and the failed removal does no harm.
        std::remove((slot() + "/child_first_run_done").c_str());
        std::vector<std::string> args = cases[i].args;
        args.push_back("--quiet");
        CHILD_RESULT result = run_job("restart", args);
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << result.err;
        ASSERT_EQ(report_["runs"].size(), cases[i].runs);
        const JSON_VALUE& first = report_["runs"][0];
        EXPECT_EQ(first["temporary_exit"]["reason"].str(), "try later");
        // The checks below need a second run, which the cases without a restart do not have.
        if (cases[i].runs < 2) continue;
        EXPECT_TRUE(
            client_emu_has_event(first, "starting the job again in 0.2 s (it asked for 86400 s)"));
        const JSON_VALUE& second = report_["runs"][1];
        EXPECT_EQ(second["number"].integer(), 2);
        // Only the lower bound is checked: a busy machine may start the second run later than
        // asked, but never sooner than the delay.
        EXPECT_GE(second["started"].num() - first["ended"].num(), 0.2 - REPORT_TIME_TOLERANCE);
        EXPECT_EQ(second["outcome"].str(), "success");
        EXPECT_TRUE(second["exit_files"]["ganto_temporary_exit"].is_null())
            << "the first run's exit file must not be read again";
    }
}

// All three ways of stopping a hanging job end in SIGKILL with the outcome "killed". What differs
// is killed_by and the exit code: 6 for the timeout, 5 for a kill or a crash that was asked for.
TEST_F(ClientEmuOutcomeTest, HangingJobIsKilledByTimeoutOrScript) {
    const struct {
        std::vector<std::string> args;
        const char* killed_by;
        int exit_code;
        // Expected in the session's part of the report, not in the run's; a kill asked for by an
        // option leaves it false.
        bool timed_out;
    } cases[] = {
        {{"--timeout", "1"}, "timeout", 6, true},
        {{"--kill-at", "0.5"}, "kill", 5, false},
        {{"--at", "0.5:crash"}, "crash", 5, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::vector<std::string> args = cases[i].args;
        args.push_back("--quiet");
        CHILD_RESULT result = run_job("hang", args);
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << result.err;
        const JSON_VALUE& run = report_["runs"][0];
        EXPECT_EQ(run["outcome"].str(), "killed");
        EXPECT_EQ(run["killed_by"].str(), cases[i].killed_by);
        EXPECT_EQ(run["signal"].integer(), 9);
        EXPECT_EQ(report_["timed_out"].boolean(), cases[i].timed_out);
    }
}

// A host crash played right after the first checkpoint: the job is killed,
// started again when restarts are asked for, and not crashed a second time.
TEST_F(ClientEmuOutcomeTest, CrashAfterTheFirstCheckpointAndTheRunThatFollows) {
    const RUNS_CASE cases[] = {
        {{"--restart", "--restart-delay", "0.2"}, 2, 0},
        {{}, 1, 5},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::remove((slot() + "/child_first_run_done").c_str());
        // The option --plain is used here instead of --quiet because the checkpoint line is looked
        // for on standard output further down.
        std::vector<std::string> args = {"--plain", "--crash-after-checkpoint",
                                         "--checkpoint-offset", "0"};
        // The case's options have to go in before the "--" added next, since what follows that
        // separator is handed to the job.
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        args.insert(args.end(), {"--", "--trickle", "5"});
        CHILD_RESULT result = run_job("checkpoint", args);
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << result.err;
        // Two arguments come from --checkpoint-offset 0, which reaches the job spelled
        // --checkpoint_offset, and two from the part after "--": --trickle and 5.
        EXPECT_EQ(report_["arguments"].size(), 4u);
        EXPECT_EQ(report_["arguments"][0].str() + " " + report_["arguments"][1].str() + " " +
                      report_["arguments"][2].str(),
                  "--checkpoint_offset 0 --trickle");
        ASSERT_EQ(report_["runs"].size(), cases[i].runs);
        const JSON_VALUE& first = report_["runs"][0];
        EXPECT_EQ(first["killed_by"].str(), "crash");
        EXPECT_EQ(first["meaning"].str(), "killed by the emulator (SIGKILL) as a host crash would");
        // The kill comes right after the first checkpoint, so a second one in this run would mean
        // that it came too late. ASSERT also guards the index used next.
        ASSERT_EQ(first["checkpoints"].size(), 1u);
        EXPECT_EQ(first["checkpoints"][0]["checkpoint_time"].num(), 20);
        EXPECT_TRUE(client_emu_has_event(
            first, "checkpoint completed (the job's checkpoint time is now 20 s)"));
        EXPECT_NE(result.out.find("    checkpoint at "), std::string::npos) << result.out;
        if (cases[i].runs < 2) continue;
        EXPECT_TRUE(
            client_emu_has_event(first, "starting the job again in 0.2 s, as after a host crash"));
        const JSON_VALUE& second = report_["runs"][1];
        EXPECT_GE(second["started"].num() - first["ended"].num(), 0.2 - REPORT_TIME_TOLERANCE);
        EXPECT_EQ(second["outcome"].str(), "success");
        EXPECT_EQ(second["checkpoints"].size(), 1u) << "reported, and no crash this time";
    }
}

// The live line stops saying "running" once the machine's process is gone
// while the job still cleans up.
TEST_F(ClientEmuOutcomeTest, LiveLineTellsWhenTheMachineHasStopped) {
    CHILD_RESULT result = run_job("machine_stops", {"--live"});
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_NE(result.out.find("100.0%"), std::string::npos) << result.out;
    // The captured output holds every state the live line went through, one after the other, so
    // this finds the text even if the line was redrawn later.
    EXPECT_NE(result.out.find("machine stopped, job ending"), std::string::npos) << result.out;
}

TEST_F(ClientEmuOutcomeTest, UploadRequestsAreAnsweredWhenAsked) {
    // One zero and one non-zero status, to show that the value given on the command line reaches
    // both the job and the report unchanged.
    for (int status : {0, 7}) {
        SCOPED_TRACE("status " + std::to_string(status));
        // The child's log stays in the slot between passes, while child_seen() is compared with
        // exactly one line. The line written for status 0 must be gone before the pass for status
        // 7.
        std::remove((slot() + "/" + CLIENT_EMU_CHILD_LOG).c_str());
        CHILD_RESULT result =
            run_job("upload", {"--quiet", "--answer-uploads", std::to_string(status)});
        EXPECT_EQ(result.exit_code(), 0) << result.err;
        EXPECT_EQ(child_seen(),
                  std::vector<std::string>{"upload_status=" + std::to_string(status)});
        const JSON_VALUE& uploads = report_["runs"][0]["uploads"];
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0]["name"].str(), "result.dat");
        EXPECT_EQ(uploads[0]["status"].integer(), status);
    }
}

}  // namespace
