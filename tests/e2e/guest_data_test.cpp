// End to end: what passes between the guest, the wrapper and the client: the
// floppy channel's content, the web-graphics and remote-desktop addresses,
// trickle trigger files, periodic trickle-ups, the progress file and the
// completion trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Runs jobs whose guest follows a small script and checks both ends of each channel. Data for the
// guest goes out on the floppy image, and what the guest reads there is compared through the
// shared directory. Files the guest writes become trickle-ups, progress or the end of the job, and
// are checked in the messages the client received. What lasts only as long as the machine, such as
// its port forwarding, is read between wait_supervising and finish_client; messages are read from
// the finished session.
class E2eGuestData : public E2E_TEST {};

// The floppy's host-to-guest area as the wrapper left it: the text up to
// the first NUL of its first 14334 bytes.
std::string floppy_text(const E2E_JOB& job) {
    std::string image = job.read("vm_floppy_0.img");
    // The smaller of the two sizes, so that a short image is never padded with NULs.
    image.resize(std::min<std::size_t>(image.size(), 14334));
    // Without a NUL, find returns npos and substr keeps the whole area.
    return image.substr(0, image.find('\0'));
}

// The wrapper writes the floppy when the machine is online, before the loop
// starts; the guest reads it some seconds later.
TEST_F(E2eGuestData, FloppyCarriesTheInitData) {
    job.write_job("  <job_duration>12</job_duration>\n");
    // Second 8 leaves the wrapper time to write the floppy first, and falls before the duration of
    // 12 ends the job.
    job.set_guest_script("at 8 floppy-read floppy.txt\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    std::string init_data = job.read("init_data.xml");
    ASSERT_FALSE(init_data.empty());
    EXPECT_EQ(init_data, floppy_text(job));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(init_data, job.read("shared/floppy.txt"));
}

// With this data format the floppy carries these lines in place of the init data, and nothing
// besides, since the whole text is compared.
TEST_F(E2eGuestData, FloppyCarriesTheSixIdentityLines) {
    job.write_job(
        "  <job_duration>12</job_duration>\n"
        "  <enable_cern_dataformat/>\n");
    job.set_guest_script("at 8 floppy-read floppy.txt\n");
    const std::string authenticator = "0123456789abcdef0123456789abcdef";
    std::string credential = job.outside("authenticator.txt");
    FILE* f = fopen(credential.c_str(), "w");
    ASSERT_NE(nullptr, f);
    // The newline ends the file's line and is no part of the credential: the expected text has
    // just one newline after it.
    fprintf(f, "%s\n", authenticator.c_str());
    fclose(f);
    const std::string lines =
        "GANTO_USERNAME=alice\n"
        "GANTO_AUTHENTICATOR=" +
        authenticator +
        "\n"
        "GANTO_USERID=7\n"
        "GANTO_HOSTID=12\n"
        "GANTO_USER_TOTAL_CREDIT=0\n"
        "GANTO_HOST_TOTAL_CREDIT=1000000\n";
    // The host credit goes in as 1e6 and is expected as 1000000, written out without an exponent.
    job.start_client({"--user-name", "alice", "--authenticator-file", credential, "--userid", "7",
                      "--hostid", "12", "--user-credit", "0", "--host-credit", "1e6"});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    EXPECT_EQ(lines, floppy_text(job));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(lines, job.read("shared/floppy.txt"));
    EXPECT_EQ(0, job.log_count(authenticator)) << "the credential is never logged";
}

TEST_F(E2eGuestData, AddressesReachTheClientInOrder) {
    job.write_job(
        "  <job_duration>6</job_duration>\n"
        "  <enable_network/>\n"
        "  <enable_remotedesktop/>\n"
        "  <pf_guest_port>80</pf_guest_port>\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // Read while the machine is still registered; the end of the job removes it.
    const std::string forwarding = job.machine_value("Forwarding(0)");
    E2E_SESSION session = job.finish_client();
    ASSERT_TRUE(ended_with(job, session, 0));

    double elapsed, cpu;
    int host_port = 0, desktop_port = 0;
    // All four fields must be read, or the ports compared below would not come from the file.
    ASSERT_EQ(4, sscanf(job.read("vbox_checkpoint.txt").c_str(), "%lf %lf %d %d", &elapsed, &cpu,
                        &host_port, &desktop_port));
    ASSERT_GT(host_port, 0);
    ASSERT_GT(desktop_port, 0);
    // The commas on both sides make this a match of a whole field: port 5000 would not be found in
    // 15000.
    EXPECT_NE(std::string::npos, forwarding.find("," + std::to_string(host_port) + ","))
        << forwarding;
    // Together with the next check this says that the rule ends in ",80", so a guest port of 8080
    // would fail.
    EXPECT_EQ(',', forwarding[forwarding.size() - 3]) << forwarding;
    EXPECT_EQ("80", forwarding.substr(forwarding.size() - 2)) << forwarding;

    std::vector<E2E_MESSAGE> gfx = session.messages(0, "gfx_out");
    ASSERT_EQ(2u, gfx.size()) << session.describe();
    EXPECT_EQ(
        "<web_graphics_url>http://localhost:" + std::to_string(host_port) + "</web_graphics_url>",
        gfx[0].text);
    EXPECT_EQ(
        "<remote_desktop_addr>localhost:" + std::to_string(desktop_port) + "</remote_desktop_addr>",
        gfx[1].text);
    EXPECT_EQ("<remote_desktop>\n  <host_port>" + std::to_string(desktop_port) +
                  "</host_port>\n</remote_desktop>\n",
              job.read("vbox_remote_desktop.xml"));
}

TEST_F(E2eGuestData, TriggerFileBecomesATrickleUp) {
    job.write_job(
        "  <job_duration>14</job_duration>\n"
        "  <trickle_trigger_file>result_trickle</trickle_trigger_file>\n");
    // With a trigger check every 10 seconds, a file written at second 2 is seen at about 10,
    // before the duration of 14 is over.
    job.set_guest_script("at 2 trickle result_trickle <result>42</result>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    std::vector<std::string> sent = session.trickles(0);
    ASSERT_EQ(1u, sent.size()) << session.describe();
    EXPECT_EQ("<variety>result_trickle</variety>\n<result>42</result>", sent[0]);
    EXPECT_EQ(1, job.log_count("sent trickle-up of variety result_trickle")) << job.log();
    EXPECT_FALSE(job.exists("shared/result_trickle")) << "a trigger file is handled once";
}

// Two trigger files seen at one check: the second waits until the client has
// taken the first, so neither is lost.
TEST_F(E2eGuestData, TwoTriggerFilesAtOnceBothReachTheClientInOrder) {
    // Two checks, at about 10 and 20 seconds, fit into the 24, one for each trigger file.
    job.write_job(
        "  <job_duration>24</job_duration>\n"
        "  <trickle_trigger_file>first</trickle_trigger_file>\n"
        "  <trickle_trigger_file>second</trickle_trigger_file>\n");
    job.set_guest_script(
        "at 2 trickle second <n>2</n>\n"
        "trickle first <n>1</n>\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    // The order is that of the elements in the job description: the guest wrote second before
    // first.
    EXPECT_EQ(std::vector<std::string>(
                  {"<variety>first</variety>\n<n>1</n>", "<variety>second</variety>\n<n>2</n>"}),
              session.trickles(0))
        << session.describe();
    EXPECT_FALSE(job.exists("shared/first"));
    EXPECT_FALSE(job.exists("shared/second"));
}

TEST_F(E2eGuestData, PeriodicTrickleUpsFollowTheInterval) {
    // These repeat the numbers in the job description and the --trickle argument; change them
    // together.
    const double duration = 10, period = 3;
    job.write_job("  <job_duration>10</job_duration>\n");
    E2E_SESSION session = job.run_client({}, 120, {"--trickle", "3"});
    EXPECT_TRUE(ended_with(job, session, 0));
    // Elapsed time grows by whole seconds unless a tick overran, so the
    // values are 3, 6 and 9 on an idle host and a little later on a busy one.
    std::vector<std::string> sent = session.trickles(0);
    // Late ticks can cost a message: sent at 4 and 8 seconds, only two fit into 10.
    ASSERT_GE(sent.size(), 2u) << session.describe();
    double last = 0;
    for (const std::string& text : sent) {
        ASSERT_EQ(0u, text.find("<variety>cpu_time</variety>\n<cpu_time>")) << text;
        double value = message_number(text, "cpu_time");
        // The interval counts from the value last sent, not from multiples of 3: after 4 the next
        // is due at 7. The small margin absorbs rounding.
        EXPECT_GE(value, last + period - 1e-6) << text;
        EXPECT_LE(value, duration + 1) << text;
        last = value;
    }
    EXPECT_EQ(static_cast<int>(sent.size()), job.log_count("Status Report: Trickle-Up Event."))
        << job.log();
}

TEST_F(E2eGuestData, ProgressComesFromTheProgressFile) {
    // This path starts at the slot, while the guest script names the same file from the shared
    // directory.
    job.write_job("  <fraction_done_filename>shared/progress.txt</fraction_done_filename>\n");
    job.set_guest_script(
        "at 2 progress 0.25 progress.txt\n"
        "at 5 progress 0.6 progress.txt\n"
        "at 8 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count("Virtual machine exited.")) << job.log();
    EXPECT_EQ(std::vector<double>({0, 0.25, 0.6}), session.fractions(0)) << session.describe();
}

// The job ends a little over a minute after the guest declared it complete.
TEST_F(E2eGuestData, CompletionTriggerEndsTheJob) {
    job.set_time_scale(10);  // the 60-second completion delay
    job.write_job(
        "  <completion_trigger_file>finished</completion_trigger_file>\n"
        "  <enable_cern_dataformat/>\n");
    // The name must be the one in completion_trigger_file, or nothing would end this job, which
    // has no duration.
    job.set_guest_script("at 2 complete finished\n");
    E2E_SESSION session = job.run_client({}, 200);
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count("called ganto_finish(0)")) << job.log();
    EXPECT_FALSE(job.exists("output")) << "only a completion by duration leaves the marker";
    EXPECT_TRUE(machine_removed(job));
}

}  // namespace
