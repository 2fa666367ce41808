// End to end: snapshots as checkpoints. A job stopped after a checkpoint and
// started again restores its snapshot and goes on from the checkpoint's
// elapsed time.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

class E2eCheckpoint : public E2E_TEST {};

TEST_F(E2eCheckpoint, RestartedJobRestoresItsSnapshotAndContinues) {
    // The first snapshot comes at 6 + 18 seconds (interval and offset), the
    // next not before 30: the job is stopped in between.
    const double duration = 36;
    job.write_job(
        "  <job_duration>36</job_duration>\n"
        "  <minimum_checkpoint_interval>6</minimum_checkpoint_interval>\n");
    // A guest step already run before the snapshot is not run again.
    job.set_guest_script("at 2 append stages.txt stage one\\n\n");
    job.start_client({"--checkpoint-period", "1", "--restart", "--max-runs", "2"}, 150);
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; })) << job.log();
    const double saved = job.checkpoint_elapsed();
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();

    ASSERT_EQ(2u, session.run_count()) << session.describe();
    EXPECT_EQ("temporary_exit", session.outcome(0)) << session.describe();
    EXPECT_TRUE(ended_with(job, session, 0));
    EXPECT_EQ(1, job.log_count("Restore from previously saved snapshot.")) << job.log();
    EXPECT_EQ(1, job.log_count("Restore completed.")) << job.log();
    EXPECT_EQ("stage one\n", job.read("shared/stages.txt"))
        << "the guest went on from its snapshot";
    // The second run starts from the checkpoint's elapsed time, not from 0
    // and not from where the first run was stopped.
    double resumed = session.first_loop_fraction(1);
    EXPECT_GE(resumed, saved / duration - 1e-6) << session.describe();
    EXPECT_LE(resumed, (saved + 3) / duration) << session.describe();
    EXPECT_TRUE(machine_removed(job));
}

}  // namespace
