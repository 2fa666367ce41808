// End to end: the texts real VirtualBox releases print where the wrapper
// once misread them, each played by the stand-in, and how the job ends.
#include <gtest/gtest.h>

#include <string>

#include "lib/error_numbers.h"
#include "tests/support/e2e_expect.h"
#include "tests/support/e2e_job.h"
#include "vmcradle/vbox_results.h"

namespace {

struct REAL_READING {
    const char* name;
    const char* version;  // the releases that print the text
    const char* faults;
    bool final;
    int code;            // of a final exit
    const char* reason;  // of a temporary exit
    const char* log_line;
};

void PrintTo(const REAL_READING& r, std::ostream* out) { *out << r.name; }

class E2eRealReading : public E2E_TEST, public ::testing::WithParamInterface<REAL_READING> {};

TEST_P(E2eRealReading, EndsTheJobAsTheTextMeans) {
    const REAL_READING& r = GetParam();
    job.write_job("  <job_duration>5</job_duration>\n");
    job.set_faults(r.faults);
    E2E_SESSION session = job.run_client({}, 150);
    if (r.final) {
        EXPECT_TRUE(ended_with(job, session, r.code)) << r.version;
    } else {
        EXPECT_TRUE(ended_temporarily(job, session, r.reason)) << r.version;
    }
    EXPECT_LE(1, job.log_count(r.log_line)) << r.version << "\n" << job.log();
    EXPECT_TRUE(nothing_left_running(job));
}

const REAL_READING READINGS[] = {
    {"VtxDisabledForAllModes", "5.0-7.2", "start-fail VERR_VMX_MSR_ALL_VMX_DISABLED\n", true,
     ERR_EXEC, nullptr, "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"},
    {"StartQuotesTheProcessExitCode", "5.0-7.2",
     "fail startvm always 0x80004005 The virtual machine 'vm' has terminated unexpectedly "
     "during startup with exit code 1 (0x1)\n",
     true, NS_ERROR_FAILURE, nullptr, "Error in start VM for VM: -2147467259"},
    {"HostOutOfLowMemory", "4.0-7.2", "start-fail VERR_NO_LOW_MEMORY\n", false, 0,
     "VM Hypervisor was unable to allocate enough memory to start VM.",
     "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
     "machine."},
    {"ServiceUnreachableOnLinux", "Linux, macOS 4.0-7.2",
     "fail --version always no-service-xpcom\n", false, 0, "Detection of VM Hypervisor failed.",
     "Unable to communicate with VirtualBox.  VirtualBox may need to"},
    {"VersionAfterTheLauncherWarning", "Linux 5.2-7.2", "vboxdrv-warning\n", false, 0,
     "Please update/recompile VirtualBox kernel drivers.", "Detected: VirtualBox 7.0.14r161095"},
    {"PollThatAnswersAndThenFails", "5.0", "fail showvminfo always not-ready-after-answer\n", true,
     0, nullptr, "called ganto_finish(0)"},
};

INSTANTIATE_TEST_SUITE_P(Texts, E2eRealReading, ::testing::ValuesIn(READINGS),
                         [](const ::testing::TestParamInfo<REAL_READING>& info) {
                             return std::string(info.param.name);
                         });

// A checkpoint whose snapshot is gone (the machine was made afresh) holds
// no work: the job starts from the beginning instead of counting the
// checkpoint's time as done.
TEST_F(E2eRealReading, RestoreWithoutSnapshotsStartsTheJobAfresh) {
    job.write_job("  <job_duration>3600</job_duration>\n");
    job.write("vbox_checkpoint.txt", "3590.000000 80.250000 0 0\n");
    job.start_client({});
    ASSERT_TRUE(job.wait_supervising()) << job.log();
    E2E_JOB::hold(3);
    ASSERT_TRUE(job.send_action("quit"));
    EXPECT_TRUE(ended_temporarily(job, job.finish_client(), nullptr));
    EXPECT_EQ(1, job.log_count("Restore failed: This machine does not have any snapshots."))
        << job.log();
    EXPECT_EQ(1, job.log_count("The checkpoint has no snapshot to go with it; the job starts "
                               "from the beginning."))
        << job.log();
    EXPECT_LT(job.checkpoint_elapsed(), 100) << job.log();
}

}  // namespace
