// End to end: a job started again in the same slot after a quit. The second
// run echoes its own guest lines, announces its web-graphics address again,
// and no run leaves an error in the command trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

const char STARTING[] = "vmcradle (7.5.26099): starting";

class E2eRestartInSlot : public E2E_TEST {};

// The part of `log` from the `run`-th start line (0 first) to the next.
std::string run_section(const std::string& log, int run) {
    std::string::size_type begin = 0;
    for (int i = 0; i <= run; ++i) {
        begin = log.find(STARTING, i == 0 ? 0 : begin + 1);
        if (begin == std::string::npos) return std::string();
    }
    std::string::size_type end = log.find(STARTING, begin + 1);
    return log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST_F(E2eRestartInSlot, SecondRunEchoesItsOwnGuestLinesAndAnnouncesItsAddress) {
    job.write_job(
        "  <job_duration>5</job_duration>\n"
        "  <enable_network/>\n"
        "  <pf_guest_port>80</pf_guest_port>\n");
    // Every machine run of the guest writes the same two lines, stamped from
    // its own start.
    job.set_guest_script("at 1 log stage one\nafter 1 log stage two\n");
    job.start_client({"--restart", "--max-runs", "2"}, 150);
    ASSERT_TRUE(job.wait_for_log("Guest Log: stage two")) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();

    ASSERT_EQ(2u, session.run_count()) << session.describe();
    EXPECT_EQ("temporary_exit", session.outcome(0)) << session.describe();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_TRUE(machine_removed(job));

    const std::string second = run_section(job.log(), 1);
    ASSERT_FALSE(second.empty()) << job.log();
    const std::string::size_type started = second.find("Starting VM.");
    ASSERT_NE(std::string::npos, started) << second;
    // Nothing of the first run's log is echoed again; each line of its own
    // run once, in order.
    EXPECT_EQ(0, count_of(second.substr(0, started), "Guest Log:")) << second;
    EXPECT_EQ(1, count_of(second, "): Guest Log: stage one\n")) << second;
    EXPECT_EQ(1, count_of(second, "): Guest Log: stage two\n")) << second;
    EXPECT_LT(second.find("stage one"), second.find("stage two")) << second;

    // The run that found the machine registered announces the same address.
    std::vector<E2E_MESSAGE> first_gfx = session.messages(0, "gfx_out");
    std::vector<E2E_MESSAGE> second_gfx = session.messages(1, "gfx_out");
    ASSERT_EQ(1u, first_gfx.size()) << session.describe();
    ASSERT_EQ(1u, second_gfx.size()) << session.describe();
    EXPECT_EQ(first_gfx[0].text, second_gfx[0].text);
    EXPECT_NE(std::string::npos, second_gfx[0].text.find("<web_graphics_url>http://localhost:"))
        << second_gfx[0].text;
}

// The clean-up takes the network card out of its bandwidth group before
// removing the group, which VirtualBox refuses while the card uses it. (The
// probes before creation, such as the registration query, fail by design.)
TEST_F(E2eRestartInSlot, NormalRunsCleanUpLeavesNoErrorInTheTrace) {
    job.write_job(
        "  <job_duration>3</job_duration>\n"
        "  <enable_network/>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_TRUE(machine_removed(job));
    const std::string trace = job.read("vbox_trace.txt");
    const std::string::size_type cleanup = trace.find("--nicbandwidthgroup1 none");
    ASSERT_NE(std::string::npos, cleanup) << trace;
    EXPECT_NE(std::string::npos, trace.find("bandwidthctl", cleanup)) << trace;
    EXPECT_EQ("", lines_with(trace.substr(cleanup), "error")) << trace;
    EXPECT_EQ("", lines_with(trace, "in use")) << trace;
}

// A second wrapper started in the slot of a running job waits for the lock
// (35 seconds) and leaves its temporary exit; the job's own finish then
// leaves exactly its own exit file, so the client does not read the finished
// job as a temporary exit.
TEST_F(E2eRestartInSlot, LockLoserLeavesNoExitFileBesideTheWinnersFinish) {
    // Both wrappers on the sped-up clock: the loser's 35-second wait for the
    // lock takes 3.5 s, while the winner's 100-second job goes on.
    job.set_time_scale(10);
    job.write_job("  <job_duration>100</job_duration>\n");
    job.start_client({}, 600);
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    CHILD_SPEC loser;
    loser.argv = {std::string(VMCRADLE_BIN_DIR) + "/vmcradle"};
    loser.environment = environment_with({std::string(TEST_TIME_SCALE_ENV) + "=10"});
    loser.cwd = job.slot();
    CHILD_RESULT lost = run_child(loser);
    ASSERT_TRUE(lost.exited()) << lost.describe();
    EXPECT_EQ(0, lost.exit_code());
    EXPECT_EQ("600\nWaiting to acquire lock\n", job.read("ganto_temporary_exit"));
    EXPECT_EQ(1, job.log_count("Can't acquire lockfile (-154) - exiting")) << job.log();
    EXPECT_EQ("running", job.machine_state()) << "the loser touched no machine";

    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 0)) << job.log();
    EXPECT_FALSE(job.exists("ganto_temporary_exit"));
    EXPECT_TRUE(machine_removed(job));
}

}  // namespace
