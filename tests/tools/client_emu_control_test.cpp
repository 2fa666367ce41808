// Control requests of the emulated client: a timed script, a script file and
// typed actions reach the job in order and not before their time; heartbeats
// carry the working-set sizes and the network suspension; a client that stops
// its heartbeats or vanishes is noticed; an interrupt asks the job to quit.
#include <gtest/gtest.h>

#include "tests/support/client_emu_run.h"

namespace {

// Runs the emulated client with a child job and compares separate accounts of the same run. The
// exit code is the client's own verdict, child_seen() is what the job noticed, and report_ is the
// client's JSON report. In that report "actions" holds what was asked for and "controls" the
// requests sent to the job, so the two lists can differ in length. Each test calls run_job first
// and then reads the other two.
class ClientEmuControlTest : public ClientEmuTest {
protected:
    // The request names of the run's controls, in order.
    std::vector<std::string> requests(const JSON_VALUE& run) const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < run["controls"].size(); ++i)
            names.push_back(run["controls"][i]["request"].str());
        return names;
    }
};

TEST_F(ClientEmuControlTest, TimedScriptIsDeliveredInOrderAtItsTimes) {
    CHILD_RESULT result = run_job(
        "controls", {"--quiet", "--wss", "1000", "--max-wss", "2000", "--at", "0.5:suspend", "--at",
                     "1:resume", "--at", "1.5:suspend_network", "--at", "2.5:resume_network",
                     "--at", "3:reread:cpu_usage_limit=50", "--at", "3.5:quit"});
    EXPECT_EQ(result.exit_code(), 3) << result.out << result.err;
    // The working-set sizes come first, followed by one entry for each of the six scripted
    // actions.
    std::vector<std::string> expected = {
        "wss=1000 max_wss=2000",     "suspended", "resumed", "network_suspended", "network_resumed",
        "reread cpu_usage_limit=50", "quit"};
    EXPECT_EQ(child_seen(), expected);

    const JSON_VALUE& run = report_["runs"][0];
    // Suspending and resuming the network are missing here because they don't travel as control
    // requests; the job still sees them, as checked above.
    std::vector<std::string> names = {"suspend", "resume", "reread", "quit"};
    EXPECT_EQ(requests(run), names);
    const double times[] = {0.5, 1, 3, 3.5};
    for (std::size_t i = 0; i < 4; ++i) {
        const JSON_VALUE& c = run["controls"][i];
        // Only a lower bound is checked: a busy machine may send late, but sending early is an
        // error.
        EXPECT_GE(c["sent"].num(), times[i]) << "control " << i;
        EXPECT_FALSE(c["taken"].is_null()) << "control " << i;
        EXPECT_EQ(c["origin"].str(), "script") << "control " << i;
    }
    EXPECT_EQ(run["controls"][3]["text"].str(), "<quit/>");
    // All six actions count here, the two network ones included, so the reread is at index 4 of
    // the actions but at index 2 of the controls.
    EXPECT_EQ(run["actions"].size(), 6u);
    EXPECT_EQ(run["actions"][4]["action"].str(), "reread:cpu_usage_limit=50");
    EXPECT_EQ(run["outcome"].str(), "temporary_exit");
    EXPECT_EQ(run["temporary_exit"]["delay"].integer(), 86400);
    EXPECT_TRUE(run["temporary_exit"]["reason"].is_null());
}

TEST_F(ClientEmuControlTest, ScriptFileAbortEndsTheJobWithItsStatus) {
    // Covers the forms a script may take: a comment line, a blank line, a space or a colon after
    // the time, and a comment after an action.
    std::string script =
        dir_.write("script.txt", "# rehearsal\n0.5 suspend\n\n1:resume  # back\n1.5 abort\n");
    CHILD_RESULT result = run_job("controls", {"--quiet", "--script", script});
    EXPECT_EQ(result.exit_code(), 4) << result.err;
    EXPECT_EQ(child_seen(), (std::vector<std::string>{"suspended", "resumed", "abort"}));
    const JSON_VALUE& run = report_["runs"][0];
    EXPECT_EQ(run["outcome"].str(), "error");
    // This is the job's own status, while the 4 above is how the client reports a run that ended
    // in error.
    EXPECT_EQ(run["exit_status"].integer(), 194);
    EXPECT_NE(run["meaning"].str().find("aborted"), std::string::npos) << run["meaning"].str();
}

TEST_F(ClientEmuControlTest, TypedActionsAreSentInOrderAndUnknownOnesExplained) {
    // Of the five lines typed, the blank one and "dance" produce no request, which leaves three;
    // neither ends the session.
    CHILD_RESULT result =
        run_job("controls", {"--plain", "--stdin"}, {}, "suspend\ndance\nresume\n\nquit\n");
    EXPECT_EQ(result.exit_code(), 3) << result.err;
    EXPECT_EQ(child_seen(), (std::vector<std::string>{"suspended", "resumed", "quit"}));
    const JSON_VALUE& run = report_["runs"][0];
    EXPECT_EQ(requests(run), (std::vector<std::string>{"suspend", "resume", "quit"}));
    EXPECT_EQ(run["controls"][0]["origin"].str(), "stdin");
    EXPECT_TRUE(client_emu_has_event(run, "unknown action 'dance'"));
    EXPECT_NE(result.out.find("unknown action 'dance'"), std::string::npos);
}

TEST_F(ClientEmuControlTest, LostClientIsNoticedByTheJob) {
    // Two ways to lose the client: it stays but its heartbeats stop, or it goes away altogether
    // while the job knows its process ID. The job gives a different message for each.
    const struct {
        std::vector<std::string> args;
        const char* runtime_message;
    } cases[] = {
        {{"--stop-heartbeat-at", "1"}, "No heartbeat from client for 30 sec"},
        {{"--client-pid", "--vanish-at", "1"}, "GANTO client no longer exists"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::vector<std::string> args = cases[i].args;
        args.push_back("--quiet");
        CHILD_RESULT result =
            run_job("controls", args, {std::string(CLIENT_EMU_CHILD_SPEED_ENV) + "=10"});
        EXPECT_EQ(result.exit_code(), 3) << result.err;
        std::vector<std::string> seen = child_seen();
        ASSERT_FALSE(seen.empty());
        // Only the last entry is compared, as the job may have logged others before the loss.
        EXPECT_EQ(seen.back(), "heartbeat_lost");
        EXPECT_NE(dir_.read("slot/stderr.txt").find(cases[i].runtime_message), std::string::npos);
        EXPECT_EQ(report_["runs"][0]["outcome"].str(), "temporary_exit");
        // Both cases use the same slot, so the log is removed to keep the first case's entries out
        // of the second.
        std::remove((slot() + "/" + CLIENT_EMU_CHILD_LOG).c_str());
    }
}

TEST_F(ClientEmuControlTest, InterruptAsksTheJobToQuitAndASecondOneKillsIt) {
    // `count` is handed to the child job as its argument: with "1" the run ends as a temporary
    // exit, with "2" it is killed.
    const struct {
        const char* count;
        int exit_code;
        const char* outcome;
    } cases[] = {{"1", 3, "temporary_exit"}, {"2", 5, "killed"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        CHILD_RESULT result =
            run_job("interrupt", {"--quiet"},
                    {std::string(CLIENT_EMU_CHILD_ARG_ENV) + "=" + cases[i].count});
        EXPECT_EQ(result.exit_code(), cases[i].exit_code) << result.err;
        const JSON_VALUE& run = report_["runs"][0];
        EXPECT_EQ(run["outcome"].str(), cases[i].outcome);
        EXPECT_TRUE(report_["interrupted"].boolean());
        EXPECT_EQ(run["actions"][0]["origin"].str(), "signal");
    }
    // After the loop report_ still holds the last run, the one with two interrupts, so a case
    // added at the end would change what is checked here.
    EXPECT_EQ(report_["runs"][0]["killed_by"].str(), "interrupt");
}

}  // namespace
