// End to end on the QEMU backend: QEMU ended by a signal from the host while
// the job runs. The guest did not shut down, so the machine has aborted and
// the job ends as a premature shutdown, never as done, and leaves nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

TEST(QemuHostKill, QemuEndedByTheHostIsAnAbortedMachine) {
    setenv("VBOXQEMU_ACCEL", "tcg", 1);
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        QEMU_JOB job;
        std::string why = job.missing();
        if (!why.empty()) GTEST_SKIP() << why;
        // No job duration: the job's end is the machine's.
        job.prepare("duration=600\n");
        job.start_client({}, 240);
        ASSERT_TRUE(job.wait_for_log("Guest Log: guest: job of 600 s", 120)) << job.log();
        pid_t qemu = job.qemu_pid();
        ASSERT_GT(qemu, 0) << job.machine_log();
        ASSERT_EQ(0, ::kill(qemu, signal));
        E2E_SESSION session = job.finish_client();
        EXPECT_TRUE(ended_with(job, session, 194));
        EXPECT_EQ(1, job.log_count("VM Premature Shutdown Detected.")) << job.log();
        EXPECT_TRUE(machine_removed(job));
        EXPECT_TRUE(job.machine_processes().empty());
        EXPECT_TRUE(job.machine_files().empty()) << job.machine_files()[0];
    }
}

}  // namespace
