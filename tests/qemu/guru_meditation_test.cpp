// End to end on the QEMU backend: the guest panics while the job runs. The
// machine stops in guru meditation, still held by its processes; the job
// ends for good within half a minute and leaves no process, no registration
// and no file of the machine behind.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

using QemuGuruMeditation = QEMU_TEST;

TEST_F(QemuGuruMeditation, PanickedGuestEndsTheJobAndLeavesNothing) {
    job.prepare("duration=600\n");
    job.start_client({}, 240);
    ASSERT_TRUE(job.wait_for_log("Guest Log: guest: job of 600 s", 120)) << job.log();
    job.write("shared/guest_control", "panic\n");
    ASSERT_TRUE(job.wait_until([&] { return job.machine_state() == "gurumeditation"; }, 60))
        << job.machine_log();
    auto stuck = std::chrono::steady_clock::now();
    E2E_SESSION session = job.finish_client();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stuck).count(), 30);
    EXPECT_TRUE(ended_with(job, session, 194));
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(job.machine_processes().empty());
    EXPECT_TRUE(job.machine_files().empty()) << job.machine_files()[0];
}

}  // namespace
