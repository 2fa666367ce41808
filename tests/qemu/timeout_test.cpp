// End to end on the QEMU backend: the client emulator's own --timeout ends
// the run as a client does and leaves no QEMU process and no machine behind.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

using QemuTimeout = QEMU_TEST;

TEST_F(QemuTimeout, EmulatorTimeoutLeavesNothingBehind) {
    job.prepare("duration=600\n");
    E2E_SESSION session = job.run_client({}, 20);
    EXPECT_EQ(6, session.emu_status) << session.describe();
    EXPECT_NE(std::string::npos, session.emu_output.find("asked the job to quit"))
        << session.emu_output;
    EXPECT_NE(std::string::npos, session.emu_output.find("was left behind (poweroff): removed"))
        << session.emu_output;
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(E2E_JOB::wait_until([&] { return job.machine_processes().empty(); }, 30));
    EXPECT_TRUE(nothing_left_running(job));
}

}  // namespace
