// Bad input to the QEMU backend gets VirtualBox's kind of error: QEMU
// missing, a missing medium, an unknown option, a disk that is no VDI image
// (explained to the person rehearsing the job); a guest that panics shows
// the machine stuck (gurumeditation).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/e2e_expect.h"
#include "tests/support/qemu_job.h"
#include "tests/support/result_code_text.h"

namespace {

class QemuRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any command runs, because child processes inherit the environment. TCG
        // emulates in software and needs no hardware virtualization.
        setenv("VBOXQEMU_ACCEL", "tcg", 1);
        if (!job.tools_available()) GTEST_SKIP() << "the QEMU backend's VBoxManage must be built";
    }

    // A machine "m" with the disk `disk` and the slot's "shared" folder.
    void make_machine(const std::string& disk) {
        ASSERT_EQ(
            0, job.vboxmanage("createvm --name m --basefolder " + job.slot() + "/vms --register"));
        ASSERT_EQ(0, job.vboxmanage("modifyvm m --memory 256 --nic1 nat"));
        ASSERT_EQ(0, job.vboxmanage("storagectl m --name SATA --add sata --controller IntelAhci"));
        ASSERT_EQ(0,
                  job.vboxmanage(
                      "storageattach m --storagectl SATA --port 0 --device 0 --type hdd --medium " +
                      disk));
        ASSERT_EQ(0, job.vboxmanage("sharedfolder add m --name shared --hostpath " + job.slot() +
                                    "/shared"));
    }

    QEMU_JOB job;
};

TEST_F(QemuRefusals, StartWithoutQemuOrMediumNamesWhatIsMissing) {
    std::string disk = job.write("disk.vdi", std::string(4096, '\0'));
    job.write("shared/.keep", "");
    make_machine(disk);
    std::string out;
    setenv("VBOXQEMU_QEMU", "/nonexistent/qemu-system-x86_64", 1);
    EXPECT_EQ(1, job.vboxmanage("startvm m --type headless", &out));
    unsetenv("VBOXQEMU_QEMU");
    EXPECT_NE(std::string::npos,
              out.find("VBoxManage: error: QEMU is not installed: qemu-system-x86_64"))
        << out;

    std::remove(disk.c_str());
    EXPECT_EQ(1, job.vboxmanage("startvm m --type headless", &out));
    EXPECT_NE(std::string::npos,
              out.find("Could not find file for the medium '" + disk + "' (VERR_FILE_NOT_FOUND)"))
        << out;
    EXPECT_NE(std::string::npos, out.find(code_hex(VBOX_E_FILE_ERROR))) << out;
    EXPECT_EQ("poweroff", job.machine_state("m"));

    EXPECT_EQ(2, job.vboxmanage("startvm m --bogus", &out));
    EXPECT_NE(std::string::npos, out.find("Invalid parameter '--bogus'")) << out;
}

// A job whose disk or memory QEMU cannot use, or whose disk does not boot:
// the summary names the maintainer's own file or QEMU's own cause within
// 30 s of the start, and nothing is left running or registered.
TEST_F(QemuRefusals, JobThatCannotRunIsExplainedInTheMaintainersTerms) {
    std::string why = job.missing();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string image = test_guest_image();
    const struct {
        const char* name;
        std::string make_disk;  // a shell command writing DISK, or empty for the test guest
        const char* elements;
        int status;
        const char* expected;
    } rows[] = {
        {"zeros", "truncate -s 8M DISK", "", 4,
         "vm_image.vdi is all zero bytes (no disk image), not a VDI image"},
        {"raw", "qemu-img convert -f vdi -O raw '" + image + "' DISK", "", 4,
         "vm_image.vdi is a raw disk image, not a VDI image; convert it with `qemu-img convert -f "
         "raw -O vdi vm_image.vdi"},
        {"qcow2", "qemu-img convert -f vdi -O qcow2 '" + image + "' DISK", "", 4,
         "vm_image.vdi is a qcow2 disk image, not a VDI image; convert it with `qemu-img convert "
         "-f qcow2 -O vdi"},
        {"memory", "", "  <memory_size_mb>2000000</memory_size_mb>\n", 5,
         "machine log: QEMU: failed to start: qemu-system-x86_64: cannot set up guest memory "
         "'pc.ram': Cannot allocate memory"},
        {"no boot", "truncate -s 8M DISK.raw && qemu-img convert -f raw -O vdi DISK.raw DISK", "",
         194, "the guest's firmware found no bootable device (\"No bootable device."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        job.prepare("duration=600\n", row.elements);
        if (!row.make_disk.empty()) {
            const std::string disk = job.slot() + "/vm_image.vdi";
            std::remove(disk.c_str());
            std::string command = row.make_disk;
            for (std::size_t at; (at = command.find("DISK")) != std::string::npos;) {
                command.replace(at, 4, "'" + disk + "'");
            }
            ASSERT_EQ(0, std::system(command.c_str())) << command;
        }
        const auto started = std::chrono::steady_clock::now();
        E2E_SESSION session = job.run_client({}, 120);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(ended_with(job, session, row.status)) << session.describe();
        EXPECT_NE(std::string::npos, session.emu_output.find(row.expected)) << session.emu_output;
        EXPECT_LT(took, 30) << session.emu_output;
        EXPECT_TRUE(machine_removed(job));
        EXPECT_TRUE(job.qemu_processes().empty());
        EXPECT_TRUE(job.registered_machines().empty());
    }
}

// A machine stuck by its guest's panic (or by the stand-in's fault) ends when
// powered off, or when its process is killed (as a caller does when the
// power-off fails); either way nothing is left after.
TEST_F(QemuRefusals, PanickedGuestIsStuck) {
    std::string why = job.missing();
    if (!why.empty()) GTEST_SKIP() << why;
    job.prepare("duration=600\n");
    job.write("shared/guest_job.conf", "duration=600\n");
    make_machine(job.slot() + "/vm_image.vdi");
    const struct {
        bool injected;
        const char* ending;
    } rows[] = {{false, "poweroff"}, {true, "kill"}};
    for (const auto& row : rows) {
        std::string ending = row.ending;
        SCOPED_TRACE(ending);
        std::remove((job.slot() + "/shared/progress.txt").c_str());
        ASSERT_EQ(0, job.vboxmanage("startvm m --type headless"));
        ASSERT_TRUE(job.wait_until([&] { return job.read("shared/progress.txt") != ""; }, 120));
        if (row.injected)
            job.set_faults("guru-meditation\n");
        else
            job.write("shared/guest_control", "panic\n");
        ASSERT_TRUE(job.wait_until([&] { return job.machine_state("m") == "gurumeditation"; }, 60));
        job.clear_faults();
        // The machine's processes hold it until it ends.
        EXPECT_EQ(2u, job.machine_processes().size());
        std::string out;
        EXPECT_EQ(1, job.vboxmanage("unregistervm m", &out));
        EXPECT_NE(std::string::npos, out.find(code_in_parens(VBOX_E_INVALID_OBJECT_STATE))) << out;
        if (ending == "kill") {
            std::string log = job.read("vms/m/Logs/VBox.log");
            size_t at = log.find("Process ID: ");
            ASSERT_NE(std::string::npos, at) << log;
            ASSERT_EQ(0, ::kill(std::atoi(log.c_str() + at + 12), SIGKILL));
            EXPECT_TRUE(job.wait_until([&] { return job.machine_state("m") == "aborted"; }, 10));
        } else {
            EXPECT_EQ(0, job.vboxmanage("controlvm m poweroff", &out)) << out;
            EXPECT_EQ("poweroff", job.machine_state("m"));
        }
        EXPECT_TRUE(job.wait_until([&] { return job.machine_processes().empty(); }, 10));
    }
    std::string out;
    EXPECT_EQ(0, job.vboxmanage("unregistervm m --delete", &out)) << out;
    EXPECT_TRUE(job.registered_machines().empty());
    EXPECT_TRUE(job.registered_media().empty());
    EXPECT_TRUE(job.machine_files().empty()) << job.machine_files()[0];
}

}  // namespace
