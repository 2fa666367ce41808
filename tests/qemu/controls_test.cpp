// End to end on the QEMU backend, the machine's controls while the job
// runs: pause, cable and CPU cap reach the guest and QEMU, and an abort
// leaves nothing behind. Apart from the job tests so that the two boots can
// take turns with other real-guest tests instead of after them.
#include <gtest/gtest.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

class QemuControls : public QEMU_TEST {
protected:
    // The guest's uptime (seconds) in its last "uptime" line of VBox.log; -1 when none.
    double last_uptime() const { return guest_uptime(job.machine_log()); }
};

// Pause stops the guest's clock; the cable and the CPU cap reach the guest
// and QEMU while the job runs.
TEST_F(QemuControls, PauseCableAndCapWhileTheJobRuns) {
    job.prepare("duration=600\nlog_uptime=1\nwork=spin\n");
    job.start_client({}, 300);
    ASSERT_TRUE(job.wait_for_log("Guest Log: guest: job of 600 s", 120)) << job.log();
    const std::string vm = E2E_JOB::machine_name();

    ASSERT_TRUE(job.send_action("suspend"));
    ASSERT_TRUE(job.wait_until([&] { return job.machine_state() == "paused"; }, 30)) << job.log();
    double before = last_uptime();
    job.hold(4);
    ASSERT_TRUE(job.send_action("resume"));
    ASSERT_TRUE(job.wait_until([&] { return job.machine_state() == "running"; }, 30)) << job.log();
    ASSERT_TRUE(job.wait_until([&] { return last_uptime() > before + 1.5; }, 30));
    double after_pause = last_uptime();
    EXPECT_LT(after_pause - before, 3.5) << "the guest's clock went on while paused";

    ASSERT_EQ(0, job.vboxmanage("controlvm " + vm + " setlinkstate1 off"));
    EXPECT_TRUE(job.wait_until(
        [&] { return job.machine_log_count("guest: network cable disconnected") == 1; }, 30))
        << job.machine_log();
    ASSERT_EQ(0, job.vboxmanage("controlvm " + vm + " setlinkstate1 on"));
    EXPECT_TRUE(job.wait_until(
        [&] {
            return job.machine_log_count("guest: network cable connected") >= 1 &&
                   job.machine_log().rfind("cable connected") >
                       job.machine_log().rfind("cable disconnected");
        },
        30))
        << job.machine_log();

    pid_t qemu = job.qemu_pid();
    ASSERT_GT(qemu, 0);
    double start = process_cpu_seconds(qemu);
    job.hold(3);
    double uncapped = process_cpu_seconds(qemu) - start;
    ASSERT_EQ(0, job.vboxmanage("controlvm " + vm + " cpuexecutioncap 25"));
    job.hold(0.5);
    start = process_cpu_seconds(qemu);
    job.hold(3);
    double capped = process_cpu_seconds(qemu) - start;
    EXPECT_LT(capped, uncapped * 0.6) << "uncapped " << uncapped << " s, capped " << capped << " s";
    EXPECT_LT(capped, 3 * 0.4) << capped;

    ASSERT_TRUE(job.send_action("abort"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(machine_removed(job)) << job.log();
    EXPECT_TRUE(job.qemu_processes().empty());
    EXPECT_TRUE(job.machine_files().empty()) << job.machine_files()[0];
}

}  // namespace
