// End to end: every way the job ends with a temporary exit (the client is to
// start it again a day later), each with its exit file, its log lines and the
// machine it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"

namespace {

// Brings a job to each of its temporary exits and checks the reason left for the client, the
// explaining log line and the fate of the machine. The fixture writes a plain job file, which a
// test may replace. A table covers hosts where VirtualBox cannot be used, so no machine may be
// created; the other tests get a machine going, disturb it, and expect it to be kept powered off.
// The three tests of refused pause, resume and snapshot share the reason declared here.
const char UNMANAGEABLE[] = "VM job unmanageable, restarting later.";

class E2eTemporaryExit : public E2E_TEST {
protected:
    void SetUp() override {
        E2E_TEST::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the job file would be written for a setup that had failed.
        if (HasFatalFailure()) return;
        job.write_job("");
    }
};

// VirtualBox is unusable: the job leaves before any machine exists.
struct UNUSABLE_HOST {
    const char* name;
    const char* faults;
    // A flag rather than a list of arguments, because the project directory's path is known only
    // once the test runs.
    bool sandbox_with_window;
    const char* reason;
    // Passed on to ended_temporarily; true just for the rows with a refused version.
    bool notice;
    const char* log_line;
};

// Lets GoogleTest print the row's name in place of the struct's bytes.
void PrintTo(const UNUSABLE_HOST& c, std::ostream* out) { *out << c.name; }

// Derives from the fixture above to get its job file, so the rows differ only in faults and client
// arguments.
class E2eUnusableHost : public E2eTemporaryExit,
                        public ::testing::WithParamInterface<UNUSABLE_HOST> {};

TEST_P(E2eUnusableHost, LeavesBeforeAnyMachineExists) {
    const UNUSABLE_HOST& c = GetParam();
    job.set_faults(c.faults);
    std::vector<std::string> args;
    if (c.sandbox_with_window) {
        std::string project = job.outside("projects/example");
        ::mkdir(job.outside("projects").c_str(), 0755);
        // mkdir creates one level at a time, so the parent comes first. Its result needs no check
        // of its own: without the parent, this call fails.
        ASSERT_EQ(0, ::mkdir(project.c_str(), 0755));
        args = {"--sandbox", "--vbox-window", "--project-dir", project};
    }
    E2E_SESSION session = job.run_client(args);
    EXPECT_TRUE(ended_temporarily(job, session, c.reason, c.notice));
    EXPECT_EQ(1, job.log_count(c.log_line)) << job.log();
    // Finding no machine at the end is not enough, since one could have been created and removed
    // again; the log must show that creation was never begun.
    EXPECT_EQ(0, job.log_count("Create VM.")) << job.log();
    EXPECT_TRUE(machine_removed(job));
}

// The first two rows break detection in different ways but must end alike. SandboxWithWindow sets
// no fault: its failure comes from the client arguments alone. The 4.2.18 row carries a revision
// suffix, which must not keep the version from being recognized and refused.
const UNUSABLE_HOST UNUSABLE_HOSTS[] = {
    {"NoGuestAdditions", "no-guest-additions\n", false, "Detection of VM Hypervisor failed.", false,
     "Could not detect VM Hypervisor. Rescheduling execution for a later date."},
    {"VersionQueryFails", "fail --version always no-service\n", false,
     "Detection of VM Hypervisor failed.", false,
     "Could not detect VM Hypervisor. Rescheduling execution for a later date."},
    {"SandboxWithWindow", "", true, "Incompatible configuration detected.", false,
     "NOTE: GANTO cannot be installed as a service and run VirtualBox in headfull mode at the "
     "same time."},
    {"RefusedVersion", "version 4.3.0\n", false,
     "Incompatible version of VirtualBox detected; please upgrade.", true,
     "Incompatible version of VirtualBox detected. Please upgrade to a later version."},
    {"RefusedVersion_4_2_6", "version 4.2.6\n", false,
     "Incompatible version of VirtualBox detected; please upgrade.", true,
     "Incompatible version of VirtualBox detected. Please upgrade to a later version."},
    {"RefusedVersion_4_2_18", "version 4.2.18r88780\n", false,
     "Incompatible version of VirtualBox detected; please upgrade.", true,
     "Incompatible version of VirtualBox detected. Please upgrade to a later version."},
    {"HostInfoWithoutProcessorCount", "hostinfo-no-processor-count\n", false,
     "Communication with VM Hypervisor failed.", false,
     "WARNING: Communication with VM Hypervisor failed."},
    {"KernelModuleNotLoaded", "vboxdrv-warning\n", false,
     "Please update/recompile VirtualBox kernel drivers.", false,
     "WARNING: Please update/recompile VirtualBox kernel drivers."},
};

// Each row becomes a test named after it, so a single host problem can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Rows, E2eUnusableHost, ::testing::ValuesIn(UNUSABLE_HOSTS),
                         [](const ::testing::TestParamInfo<UNUSABLE_HOST>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(E2eTemporaryExit, QuitPowersOffAndKeepsTheMachine) {
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    ASSERT_TRUE(job.send_action("quit"));
    E2E_SESSION session = job.finish_client();
    // No reason is given here: the client asked for this exit, and nothing went wrong.
    EXPECT_TRUE(ended_temporarily(job, session, nullptr));
    EXPECT_EQ(1, job.log_count("Powering off VM.")) << job.log();
    // The machine stays registered, and its disk image stays in the slot, so that a later run can
    // go on with them.
    EXPECT_EQ(0, job.log_count("Deregistering VM.")) << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    EXPECT_TRUE(job.exists("vm_image.vdi"));
}

TEST_F(E2eTemporaryExit, HostOutOfMemoryWhileRunning) {
    // The order matters: the memory error has to be in the machine's log before the guest powers
    // off, because that entry is what makes this stop a temporary exit with a reason of its own.
    job.set_guest_script("at 2 vboxlog VERR_NO_MEMORY\nat 3 poweroff\n");
    E2E_SESSION session = job.run_client({});
    EXPECT_TRUE(
        ended_temporarily(job, session, "VM Hypervisor was unable to allocate enough memory."));
    EXPECT_EQ(1,
              job.log_count("NOTE: VirtualBox has failed to allocate enough memory to continue."))
        << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

// The session stays locked whenever the job pauses or resumes the machine.
TEST_F(E2eTemporaryExit, PauseRefusedByALockedSession) {
    job.start_client({}, 150);
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    // Injected once the job is supervised, so the start is unaffected. Only the pause fails;
    // powering off still works, which is why the machine ends in "poweroff".
    job.inject_faults("fail controlvm:pause always session-lock\n");
    ASSERT_TRUE(job.send_action("suspend"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, UNMANAGEABLE));
    EXPECT_EQ(1,
              job.log_count("ERROR: VM task failed to pause, rescheduling task for a later time."))
        << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

TEST_F(E2eTemporaryExit, ResumeRefusedByALockedSession) {
    job.start_client({}, 150);
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    ASSERT_TRUE(job.send_action("suspend"));
    // The pause has to succeed before the fault is injected, or there would be no paused machine
    // to resume.
    ASSERT_TRUE(job.wait_for_log("new = 'paused'")) << job.log();
    job.inject_faults("fail controlvm:resume always session-lock\n");
    ASSERT_TRUE(job.send_action("resume"));
    E2E_SESSION session = job.finish_client();
    EXPECT_TRUE(ended_temporarily(job, session, UNMANAGEABLE));
    EXPECT_EQ(1,
              job.log_count("ERROR: VM task failed to resume, rescheduling task for a later time."))
        << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
}

TEST_F(E2eTemporaryExit, SnapshotThatFails) {
    // Replaces the fixture's job file; with the interval and the client's period both 1, the first
    // snapshot is tried soon after the start.
    job.write_job("  <minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    job.set_faults("fail snapshot:take always 0x80bb0003\n");
    E2E_SESSION session = job.run_client({"--checkpoint-period", "1"});
    EXPECT_TRUE(ended_temporarily(job, session, UNMANAGEABLE));
    // The number is the injected 0x80bb0003 read as a signed 32-bit value: 2159738883 - 4294967296
    // = -2135228413.
    EXPECT_EQ(1, job.log_count("ERROR: Checkpoint maintenance failed, rescheduling task for a "
                               "later time. (-2135228413)"))
        << job.log();
    EXPECT_TRUE(machine_kept(job, "poweroff"));
    // The checkpoint file still holds the state from before the snapshot.
    EXPECT_EQ(0, job.read("vbox_checkpoint.txt").find("0.000000 "))
        << job.read("vbox_checkpoint.txt");
}

}  // namespace
