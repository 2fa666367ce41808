// End to end on the QEMU backend: the wrapper under the client emulator
// runs the real test guest. Each boot costs seconds under TCG, so each test
// covers one story.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"

namespace {

class QemuJob : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VBOXQEMU_ACCEL", "tcg", 1);
        std::string why = job.missing();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // The guest's uptime (seconds) in its last "uptime" line of VBox.log; -1 when none.
    double last_uptime() const { return guest_uptime(job.machine_log()); }

    QEMU_JOB job;
};

// Files a machine of the QEMU backend leaves: disk overlays and run files.
std::vector<std::string> machine_files(const QEMU_JOB& job) {
    std::vector<std::string> found;
    for (const std::string& root : {job.slot(), job.vbox_home()}) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string path = it->path().string();
            if (path.find(".qcow2") != std::string::npos || path.find("/vboxsim/qemu/") != std::string::npos ||
                path.find("/Logs/") != std::string::npos) {
                found.push_back(path);
            }
        }
    }
    return found;
}

TEST_F(QemuJob, CompletesWithProgressFromTheGuest) {
    job.prepare("duration=6\n");
    E2E_SESSION session = job.run_client({}, 240);
    ASSERT_TRUE(ended_with(job, session, 0)) << job.log();
    EXPECT_EQ(1, job.log_count("Guest Log: guest: job ended with status 0")) << job.log();
    EXPECT_GT(session.highest_fraction(0), 0) << session.describe();
    EXPECT_EQ(1, std::atof(job.read("shared/progress.txt").c_str())) << "the guest's last progress";
    EXPECT_EQ(job.read("init_data.xml"), job.read("shared/init_data_copy.xml")) << "the floppy channel";
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(job.qemu_processes().empty());
}

// Pause stops the guest's clock; the cable and the CPU cap reach the guest
// and QEMU while the job runs.
TEST_F(QemuJob, PauseCableAndCapWhileTheJobRuns) {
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
    EXPECT_TRUE(job.wait_until([&] { return job.machine_log_count("guest: network cable disconnected") == 1; }, 30))
        << job.machine_log();
    ASSERT_EQ(0, job.vboxmanage("controlvm " + vm + " setlinkstate1 on"));
    EXPECT_TRUE(job.wait_until([&] { return job.machine_log_count("guest: network cable connected") >= 1 &&
                                            job.machine_log().rfind("cable connected") >
                                                job.machine_log().rfind("cable disconnected"); },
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
    EXPECT_TRUE(machine_files(job).empty()) << machine_files(job)[0];
}

// A checkpoint is a disk snapshot; after the wrapper is killed the next run
// restores it, and the guest goes on from its own files to the end.
TEST_F(QemuJob, KilledWrapperRestartsFromTheSnapshot) {
    job.prepare("duration=36\n", "  <minimum_checkpoint_interval>6</minimum_checkpoint_interval>\n");
    job.start_client({"--checkpoint-period", "1"}, 300);
    ASSERT_TRUE(job.wait_until([&] { return job.checkpoint_elapsed() > 0; }, 180))
        << job.log();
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
    EXPECT_NE(std::string::npos, job.read("shared/guest_state").find("boots=2")) << job.read("shared/guest_state");
    EXPECT_TRUE(machine_removed(job));
    EXPECT_TRUE(job.qemu_processes().empty());
}

}  // namespace
