// End to end on the QEMU backend: a checkpoint survives the wrapper's
// death, and the next run in the slot restores it on the real guest.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

using QemuJob = QEMU_TEST;

// A checkpoint is a disk snapshot; after the wrapper is killed the next run
// restores it, and the guest goes on from its own files to the end.
TEST_F(QemuJob, KilledWrapperRestartsFromTheSnapshot) {
    job.prepare("duration=36\n",
                "  <minimum_checkpoint_interval>6</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"}, 300);
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; }, 180)) << job.log();
    EXPECT_EQ(1, job.machine_log_count("blockdev-snapshot-internal-sync")) << job.machine_log();
    ASSERT_TRUE(job.send_action("kill"));
    E2E_SESSION killed = job.finish_client();
    ASSERT_EQ("killed", killed.outcome(0)) << killed.describe();

    E2E_SESSION session = job.run_client({"--checkpoint-period", "1"}, 300);
    ASSERT_TRUE(ended_with(job, session, 0)) << job.log();
    EXPECT_EQ(1, job.log_count("Restore from previously saved snapshot.")) << job.log();
    EXPECT_EQ(1, job.log_count("Restore completed.")) << job.log();
    EXPECT_EQ(1, job.log_count("Guest Log: guest: job ended with status 0")) << job.log();
    // The second run echoes the guest lines of the machine it started again.
    EXPECT_EQ(1, job.log_count("Guest Log: guest: resuming at")) << job.log();
    // The guest booted twice and went on from the progress kept in "shared".
    EXPECT_NE(std::string::npos, job.read("shared/guest_state").find("boots=2"))
        << job.read("shared/guest_state");
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(job.qemu_processes().empty());
}

}  // namespace
