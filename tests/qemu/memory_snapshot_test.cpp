// A QEMU machine without shared folder and floppy keeps the guest's memory
// in its snapshots and saved state: made with plain VBoxManage commands, it
// goes on after a restore (and after a saved state) from where the guest
// was, instead of booting again. One real boot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/qemu_job.h"

namespace {

const char kVm[] = "memory-vm";

class QemuMemorySnapshot : public QEMU_TEST {
protected:
    void TearDown() override {
        job.vboxmanage(std::string("controlvm ") + kVm + " poweroff");
        job.vboxmanage(std::string("unregistervm ") + kVm + " --delete");
    }

    // The machine's current VBox.log.
    std::string machine_log() const { return job.read(std::string(kVm) + "/Logs/VBox.log"); }

    // The guest's uptime in the first (or last) "uptime" line of the current
    // log; -1 when there is none.
    double uptime(bool first) const { return guest_uptime(machine_log(), first); }

    bool wait_for_uptime_above(double seconds, double timeout) const {
        return job.wait_until([&] { return uptime(false) > seconds; }, timeout);
    }

    void expect_ok(const std::string& args) const {
        std::string out;
        ASSERT_EQ(0, job.vboxmanage(args, &out)) << args << "\n" << out;
    }
};

TEST_F(QemuMemorySnapshot, GuestGoesOnFromTheSnapshotAndTheSavedState) {
    const std::string vm = kVm;
    std::string disk = job.copy_guest_disk();
    expect_ok("createvm --name " + vm + " --basefolder " + job.slot() + " --register");
    expect_ok("modifyvm " + vm + " --memory 256 --nic1 none");
    expect_ok("storagectl " + vm + " --name SATA --add sata --controller IntelAhci");
    expect_ok("storageattach " + vm +
              " --storagectl SATA --port 0 --device 0 --type hdd --medium " + disk);
    expect_ok("startvm " + vm + " --type headless");
    ASSERT_TRUE(wait_for_uptime_above(5, 120)) << machine_log();

    expect_ok("snapshot " + vm + " take kept");
    double at_snapshot = uptime(false);
    EXPECT_NE(std::string::npos, machine_log().find("QEMU: snapshot-save ")) << machine_log();
    ASSERT_TRUE(wait_for_uptime_above(at_snapshot + 3, 30)) << machine_log();
    expect_ok("controlvm " + vm + " poweroff");
    expect_ok("snapshot " + vm + " restorecurrent");
    EXPECT_EQ("saved", job.machine_state(vm));

    expect_ok("startvm " + vm + " --type headless");
    ASSERT_TRUE(job.wait_until([&] { return uptime(true) > 0; }, 30)) << machine_log();
    std::string log = machine_log();
    EXPECT_NE(std::string::npos, log.find("Machine state changed to 'Restoring'")) << log;
    EXPECT_NE(std::string::npos, log.find("QEMU: snapshot-load ")) << log;
    EXPECT_EQ(std::string::npos, log.find("guest: init started")) << "the guest booted again\n"
                                                                  << log;
    double resumed = uptime(true);
    EXPECT_GE(resumed, at_snapshot) << log;
    EXPECT_LT(resumed, at_snapshot + 2.5) << "the guest went on from its later state\n" << log;

    // A saved state keeps the memory too, once.
    ASSERT_TRUE(wait_for_uptime_above(resumed + 1, 30)) << machine_log();
    expect_ok("controlvm " + vm + " savestate");
    double at_save = uptime(false);
    EXPECT_EQ("saved", job.machine_state(vm));
    expect_ok("startvm " + vm + " --type headless");
    ASSERT_TRUE(job.wait_until([&] { return uptime(true) > 0; }, 30)) << machine_log();
    EXPECT_GE(uptime(true), at_save) << machine_log();
    EXPECT_LT(uptime(true), at_save + 2.5) << machine_log();
    EXPECT_EQ(std::string::npos, machine_log().find("guest: init started")) << machine_log();
    EXPECT_EQ("running", job.machine_state(vm));

    expect_ok("controlvm " + vm + " poweroff");
    expect_ok("unregistervm " + vm + " --delete");
    EXPECT_TRUE(job.qemu_processes().empty());
}

}  // namespace
