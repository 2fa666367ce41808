// End to end: what the supervision loop does with the client's requests while
// the job runs: suspend and resume, network suspension, a preference change.
#include <gtest/gtest.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Sends requests to a job that is already being supervised and checks that the wrapper passes them
// on to the machine. Each test waits for the supervision line before its first request, then for
// the log line that shows the wrapper acted, and only then looks at the machine, since requests
// take effect some time after they are sent. The suspension test lets its job run out and works
// from the times of the recorded messages; the other two abort theirs.
class E2eSupervision : public E2E_TEST {};

TEST_F(E2eSupervision, SuspendPausesTheMachineAndStopsTheClock) {
    // The same 12 as in the job file below; the two must change together, as the last check uses
    // this one to turn seconds into a fraction.
    const double duration = 12;
    job.write_job("  <job_duration>12</job_duration>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    ASSERT_TRUE(job.send_action("suspend"));
    ASSERT_TRUE(job.wait_for_log("VM state change detected. (old = 'running', new = 'paused')"))
        << job.log();
    EXPECT_EQ("paused", job.machine_state());
    job.hold(6);
    EXPECT_EQ("paused", job.machine_state()) << "paused once and left paused";
    ASSERT_TRUE(job.send_action("resume"));
    ASSERT_TRUE(job.wait_for_log("VM state change detected. (old = 'paused', new = 'running')"))
        << job.log();
    EXPECT_EQ("running", job.machine_state());
    E2E_SESSION session = job.finish_client();
    ASSERT_TRUE(ended_with(job, session, 0));

    // The window opens when the wrapper took the suspend and closes when the client sent the
    // resume, so the job was held for all of it, whatever the delay in delivery.
    const double suspended_at = session.control_taken(0, "suspend");
    const double resumed_at = session.control_sent(0, "resume");
    ASSERT_GT(suspended_at, 0) << session.describe();
    ASSERT_GT(resumed_at, suspended_at) << session.describe();
    // One status message queued just before the request was taken may still
    // go out; none follows while the job is held.
    double before = -1, after = -1;
    int while_suspended = 0;
    for (const E2E_MESSAGE& m : session.messages(0, "status_out")) {
        double fraction = message_number(m.text, "fraction_done");
        // `before` ends up as the last fraction up to the suspension and `after` as the first one
        // past the resume. Both start at -1, which no real fraction can be, so the checks below
        // notice if either is missing.
        if (m.time <= suspended_at) before = fraction;
        if (m.time > suspended_at && m.time < resumed_at) ++while_suspended;
        if (m.time > resumed_at && after < 0) after = fraction;
    }
    EXPECT_LE(while_suspended, 1) << session.describe();
    // Six seconds held would be half the duration; a tick or two passes
    // around the requests.
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    // The limit is 4 / 12, about 0.33. A clock that ran on through the six seconds would add at
    // least 6 / 12 = 0.5, while a second or two around the requests adds less than 0.2.
    EXPECT_LT(after - before, 4 / duration) << "elapsed time grew while suspended";
}

TEST_F(E2eSupervision, NetworkSuspensionUnplugsAndReplugsTheCable) {
    job.write_job(
        "  <job_duration>30</job_duration>\n"
        "  <enable_network/>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // The starting point: without a plugged cable, the "off" below would prove nothing.
    EXPECT_EQ("on", job.machine_value("cableconnected1"));
    ASSERT_TRUE(job.send_action("suspend_network"));
    ASSERT_TRUE(job.wait_for_log("Disabling network access for VM.")) << job.log();
    // Polled, because the log line alone does not show that the machine's setting has changed yet.
    EXPECT_TRUE(job.wait_until([&] { return job.machine_value("cableconnected1") == "off"; }));
    ASSERT_TRUE(job.send_action("resume_network"));
    // Once when the machine was created, once now.
    ASSERT_TRUE(job.wait_until([&] {
        return job.log_count("Enabling network access for VM.") == 2;
    })) << job.log();
    EXPECT_TRUE(job.wait_until([&] { return job.machine_value("cableconnected1") == "on"; }));
    EXPECT_EQ(1, job.log_count("Disabling network access for VM.")) << job.log();
    // Ends the job without waiting for its 30 seconds; an aborted job finishes with 194.
    ASSERT_TRUE(job.send_action("abort"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 194));
}

TEST_F(E2eSupervision, PreferenceChangeReappliesTheThrottles) {
    job.write_job(
        "  <job_duration>30</job_duration>\n"
        "  <enable_network/>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // The throttle from the start has to be logged first, so that the 40% below can only come from
    // the changed preferences.
    ASSERT_TRUE(job.wait_for_log("Setting CPU throttle for VM. (100%)")) << job.log();
    ASSERT_TRUE(job.send_action("reread:cpu_usage_limit=40,max_bytes_sec_down=200000"));
    // 200000 bytes / 1024 = 195.3, cut to 195; the same figure is expected in the command below.
    ASSERT_TRUE(job.wait_for_log("Setting network throttle for VM. (195KB)")) << job.log();
    // The wrapper logs this line once at the start and once more after taking the new preferences.
    EXPECT_EQ(2, job.log_count(E2E_SUPERVISING)) << job.log();
    EXPECT_EQ(1, job.log_count("Setting CPU throttle for VM. (40%)")) << job.log();
    EXPECT_EQ("40", job.machine_value("cpuexecutioncap"));
    const std::string name = E2E_JOB::machine_name();
    const std::string limit = "bandwidthctl \"" + name + "\" set \"" + name + "_net\" --limit 195K";
    // The log line only announces the throttle; this looks for the command itself, with the group
    // named after the machine.
    EXPECT_TRUE(job.wait_until([&] {
        return !lines_with(job.read("vbox_replay.txt"), limit).empty();
    })) << job.read("vbox_replay.txt");
    ASSERT_TRUE(job.send_action("abort"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 194));
}

}  // namespace
