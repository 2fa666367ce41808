// An end-to-end job on the QEMU backend: the E2E_JOB slot and home with
// build/qemu's VBoxManage on PATH, the real test guest as the job's disk and
// its settings file copied into "shared", and what QEMU shows meanwhile.
#ifndef TESTS_SUPPORT_QEMU_JOB_H
#define TESTS_SUPPORT_QEMU_JOB_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e_job.h"

class QEMU_JOB : public E2E_JOB {
public:
#if defined(VMCRADLE_BIN_DIR) && defined(VMCRADLE_QEMU_DIR)
    QEMU_JOB() : E2E_JOB(VMCRADLE_BIN_DIR, VMCRADLE_QEMU_DIR) {}
#endif

    // Empty when QEMU, the test guest and the tools are there, else what is missing.
    std::string missing() const;
    // vbox_job.xml for the guest (256 MB, shared folder, floppy, network,
    // progress file) with `elements` added, the guest's disk and its
    // settings: guest_job.conf holding `guest_settings` lines.
    void prepare(const std::string& guest_settings, const std::string& elements = "") const;

    // Copies the test guest's disk into the slot as `name`; its path.
    std::string copy_guest_disk(const std::string& name = "vm_image.vdi") const;

    // The QEMU process the machine's supervisor runs, from VBox.log; 0 when none.
    pid_t qemu_pid() const;
    // QEMU processes whose command line names this job's VirtualBox home.
    std::vector<pid_t> qemu_processes() const;
    // Those and the machine processes (supervisors) started on this home.
    std::vector<pid_t> machine_processes() const;
    // Files a machine of the QEMU backend leaves in the slot or the home:
    // disk overlays, run files, logs.
    std::vector<std::string> machine_files() const;
    // VBoxManage of the QEMU backend with `args`; its exit status, output in `out`.
    int vboxmanage(const std::string& args, std::string* out = nullptr) const;
    // Lines of VBox.log holding `text`.
    int machine_log_count(const std::string& text) const;
};

// The guest's uptime (seconds) in the first or last "uptime" line the test
// guest wrote into `machine_log`; -1 when there is none.
double guest_uptime(const std::string& machine_log, bool first = false);
// CPU seconds (user and system) a process has used, -1 when it is gone.
double process_cpu_seconds(pid_t pid);
// The path of the test guest's disk in the build directory.
std::string test_guest_image();

// A test on the QEMU backend under TCG (KVM is not trusted on a test host),
// skipped where QEMU, the test guest or its tools are missing.
class QEMU_TEST : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VBOXQEMU_ACCEL", "tcg", 1);
        std::string why = job.missing();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    QEMU_JOB job;
};

#endif
