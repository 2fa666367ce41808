// End to end: values that are no number, and a progress file the guest links
// to a file of the host. Each run ends as it would without the bad value.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

class E2eBadValues : public E2E_TEST {};

// "nan" as the duration once ended the job as done at its first tick.
TEST_F(E2eBadValues, DurationThatIsNoNumberIsRefusedAndTheJobRunsOn) {
    job.write_job("  <job_duration>nan</job_duration>\n");
    job.set_guest_script("at 4 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(
        1, job.log_count("parse_job_file(): line 6, <job_duration>: 'nan' is not a finite number"))
        << job.log();
    EXPECT_EQ(1, job.log_count("Virtual machine exited.")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

// Every value the wrapper ignores or refuses, and a trickle file it drops,
// reaches the rehearsal's summary as the wrapper's own line.
TEST_F(E2eBadValues, EveryIgnoredValueIsAWarningOfTheSummary) {
    job.write_job(
        "  <enable_network>yes</enable_network>\n"
        "  <minimum_checkpoint_interval>abc</minimum_checkpoint_interval>\n"
        "  <job_duration>-5</job_duration>\n"
        "  <copy_to_shared>../outside</copy_to_shared>\n"
        "  <frobnicate/>\n"
        "  <trickle_trigger_file>big_trickle</trickle_trigger_file>\n");
    job.set_guest_script("at 1 trickle big_trickle " + std::string(70000, 'x') +
                         "\nat 14 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0)) << session.describe();
    const std::string expected[] = {
        "parse_job_file(): line 6, <enable_network>: 'yes' is not a boolean; ignored",
        "parse_job_file(): line 7, <minimum_checkpoint_interval>: 'abc' is not a finite number",
        "parse_job_file(): line 8, <job_duration>: '-5' is out of range",
        "parse_job_file(): line 9, <copy_to_shared>: '../outside' is not a name inside",
        "Refusing file to copy to the shared directory '../outside'",
        "parse_job_file(): line 10, <frobnicate/>: unknown element; ignored",
        "trickle trigger file big_trickle is larger than 65536 bytes; removing it",
    };
    JSON_VALUE warnings = session.run(0)["warnings"];
    std::string listed;
    for (std::size_t i = 0; i < warnings.size(); ++i) listed += warnings[i].str() + "\n";
    const std::size_t section = session.emu_output.find("warnings (from the wrapper's log");
    ASSERT_NE(std::string::npos, section) << session.emu_output;
    for (const std::string& line : expected) {
        EXPECT_NE(std::string::npos, listed.find(line)) << line << "\n" << listed;
        EXPECT_NE(std::string::npos, session.emu_output.find(line, section)) << line;
    }
    EXPECT_TRUE(machine_removed(job));
}

// A link planted at the progress file's name is not read through.
TEST_F(E2eBadValues, ProgressFileLinkedToAHostFileIsNotRead) {
    job.write("host_progress", "0.42\n");
    job.write_job("  <fraction_done_filename>shared/progress.txt</fraction_done_filename>\n");
    job.write("shared/.keep", "");
    ASSERT_EQ(0, symlink((job.slot() + "/host_progress").c_str(),
                         (job.slot() + "/shared/progress.txt").c_str()));
    job.set_guest_script("at 4 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(std::vector<double>({0}), session.fractions(0)) << session.describe();
    EXPECT_EQ("0.42\n", job.read("host_progress"));
    EXPECT_TRUE(machine_removed(job));
}

}  // namespace
