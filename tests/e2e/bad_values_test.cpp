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
        1, job.log_count("parse_job_file(): line 2, <job_duration>: 'nan' is not a finite number"))
        << job.log();
    EXPECT_EQ(1, job.log_count("Virtual machine exited.")) << job.log();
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
