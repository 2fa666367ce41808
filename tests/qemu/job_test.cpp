// End to end on the QEMU backend: the wrapper under the client emulator
// runs the real test guest. Each boot costs seconds under TCG, so each test
// covers one story, and each story with two boots has a file of its own so
// that the files' boots can run side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

using QemuJob = QEMU_TEST;

TEST_F(QemuJob, CompletesWithProgressFromTheGuest) {
    job.prepare("duration=6\n");
    E2E_SESSION session = job.run_client({}, 240);
    ASSERT_TRUE(ended_with(job, session, 0)) << job.log();
    EXPECT_EQ(1, job.log_count("Guest Log: guest: job ended with status 0")) << job.log();
    EXPECT_GT(session.highest_fraction(0), 0) << session.describe();
    EXPECT_EQ(1, std::atof(job.read("shared/progress.txt").c_str())) << "the guest's last progress";
    EXPECT_EQ(job.read("init_data.xml"), job.read("shared/init_data_copy.xml"))
        << "the floppy channel";
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(job.qemu_processes().empty());
}

}  // namespace
