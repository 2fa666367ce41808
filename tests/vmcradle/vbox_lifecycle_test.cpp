// A machine's whole life against the VirtualBox stand-in: created from
// nothing, started, checkpointed, powered off, registered again from its
// settings file by a second object, restored, and removed with its media.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/vboxconfig_sim_job.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const char VM[] = "ganto_0123456789abcdef";

// Real time, with every wait cut to a twentieth and the clock moved on by
// the rest, so that the wrapper's deadlines keep their meaning while the
// stand-in's machine process runs in real time.
class QUICK_CLOCK : public CLOCK_SOURCE {
public:
    double now() override { return real.now() + skipped; }
    // Both clocks get the same offset, so time measured on either advances equally. A sleep of 20
    // seconds takes 1 real second and adds 19 to skipped, and both then read about 20 seconds
    // later.
    double monotonic() override { return real.monotonic() + skipped; }
    void sleep(double seconds) override {
        // Written as a negation so that NaN is refused along with zero and negative values; any of
        // these would corrupt skipped or turn the clock back.
        if (!(seconds > 0)) return;
        real.sleep(seconds / 20);
        skipped += seconds - seconds / 20;
    }

private:
    REAL_CLOCK real;
    double skipped = 0;
};

class VboxLifecycleTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.sim_available()) << "the VirtualBox stand-in has not been built";
        env.write("vm_image.vdi", std::string(4096, '\0'));
        testing::internal::CaptureStderr();
        // Set only once the capture is open. TearDown() runs even after a fatal failure in
        // SetUp(), and must not then end a capture that never began.
        capturing = true;
    }
    void TearDown() override {
        if (capturing) {
            std::string log = testing::internal::GetCapturedStderr();
            if (HasFailure()) std::cout << "wrapper log:\n" << log;
        }
    }

    // The job's configuration, on a VirtualBox found as the wrapper finds it.
    void configure(VBOX_JOB_CONFIG& config, VBOX_VM& vm) {
        // The VBOX_VM was constructed on this object before these fields are filled, so it has to
        // see later changes to it. Declare the configuration before the machine, so that it also
        // outlives it.
        config.job_vm_name = VM;
        config.vm_description = "lifecycle";
        config.cpu_count = "1";
        config.memory_size_mb = "256";
        config.os_name = "Linux26";
        config.disk_image_name = "vm_image.vdi";
        config.enable_floppyio = true;
        config.floppy_image_name = "vm_floppy_4.img";
        ASSERT_EQ(0, vm.initialize());
    }

    CURRENT_CLIENT_INIT_DATA init_data{4};
    VBOX_SIM_ENV env;
    QUICK_CLOCK clock;
    SCOPED_CLOCK scoped_clock{clock};
    bool capturing = false;
};

TEST_F(VboxLifecycleTest, CreateCheckpointReregisterRestoreAndCleanUp) {
    const std::string machine_info = std::string("showvminfo \"") + VM + "\" --machinereadable ";
    const std::string settings_file = std::string(VM) + "/" + VM + ".vbox";

    VBOX_JOB_CONFIG first_config;
    VBOX_VM first{first_config};
    configure(first_config, first);
    ASSERT_EQ(0, first.run(false));
    EXPECT_TRUE(env.exists(settings_file));
    EXPECT_GT(first.vm_pid(), 0);
    // The running state is learned by polling, so poll() comes before each check that the machine
    // is online.
    first.poll(false);
    EXPECT_TRUE(first.online());

    ASSERT_EQ(0, first.create_snapshot(100.4));
    ASSERT_EQ(0, first.create_snapshot(700.9));
    std::string snapshots = sim_query(first, std::string("snapshot \"") + VM + "\" list ");
    // The name carries the elapsed time cut to whole seconds: 700.9 gives ganto_700, not
    // ganto_701. The snapshot from 100.4 must be gone once the newer one exists.
    EXPECT_THAT(snapshots, HasSubstr("ganto_700"));
    EXPECT_THAT(snapshots, Not(HasSubstr("ganto_100")));
    first.poll(false);
    EXPECT_TRUE(first.online());

    ASSERT_EQ(0, first.poweroff());
    EXPECT_FALSE(first.online());
    // VirtualBox forgets the machine; its settings file stays in the slot.
    sim_query(first, std::string("unregistervm \"") + VM + "\" ");
    // The second half depends on this file: without it there would be nothing to register again.
    ASSERT_TRUE(env.exists(settings_file));

    VBOX_JOB_CONFIG second_config;
    // A new object shares no state with the first, so it can learn of the machine only from the
    // slot and from VirtualBox.
    VBOX_VM second{second_config};
    configure(second_config, second);
    ASSERT_EQ(ERR_NOT_FOUND, second.is_registered());
    ASSERT_EQ(0, second.run(true));
    second.poll(false);
    EXPECT_TRUE(second.online());
    EXPECT_GT(second.vm_pid(), 0);
    // The snapshot is recorded with the machine's settings, so it has to come back with the
    // registration.
    EXPECT_THAT(sim_query(second, std::string("snapshot \"") + VM + "\" list "),
                HasSubstr("ganto_700"));
    // The replay file holds the commands as issued, which shows that the machine was registered
    // from the slot's settings file by its full path and not created anew.
    EXPECT_THAT(env.read("vbox_replay.txt"), HasSubstr(std::string("VBoxManage -q registervm \"") +
                                                       env.slot() + "/" + settings_file + "\" \n"));
    EXPECT_THAT(env.read("vbox_replay.txt"),
                HasSubstr(std::string("VBoxManage -q snapshot \"") + VM + "\" restorecurrent \n"));

    // The machine is still online here, so cleanup() must stop it before it can remove it.
    second.cleanup();
    EXPECT_THAT(sim_query(second, machine_info), HasSubstr("VBOX_E_OBJECT_NOT_FOUND"));
    std::string hdds = sim_query(second, "list hdds");
    // A medium has to go from VirtualBox's own list as well as from the disk; a leftover entry
    // would not show in the file checks below.
    EXPECT_THAT(hdds, Not(HasSubstr("vm_image.vdi")));
    EXPECT_THAT(sim_query(second, "list floppies"), Not(HasSubstr("vm_floppy_4.img")));
    EXPECT_FALSE(env.exists("vm_image.vdi"));
    EXPECT_FALSE(env.exists("vm_floppy_4.img"));
    EXPECT_FALSE(env.exists(settings_file));
    EXPECT_FALSE(env.exists(VM)) << "the machine folder is left in the slot";
}

TEST_F(VboxLifecycleTest, StaleMachineHoldingTheDiskIsRemovedAndTheDiskKept) {
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    configure(config, vm);
    const std::string slot = env.slot();
    sim_query(vm, "createvm --name \"ganto_old\" --basefolder \"" + slot + "\" --register");
    sim_query(vm, "storagectl \"ganto_old\" --name \"Hard Disk Controller\" --add ide ");
    sim_query(vm,
              "storageattach \"ganto_old\" --storagectl \"Hard Disk Controller\" --port 0 "
              "--device 0 --type hdd --medium \"" +
                  slot + "/vm_image.vdi\" ");
    // Confirms the setup: unless the old machine really holds the disk, the run below would pass
    // without having to free it.
    ASSERT_THAT(sim_query(vm, "showhdinfo \"" + slot + "/vm_image.vdi\" "),
                HasSubstr("ganto_old (UUID: "));

    ASSERT_EQ(0, vm.run(false));
    EXPECT_THAT(sim_query(vm, "showvminfo \"ganto_old\" --machinereadable "),
                HasSubstr("VBOX_E_OBJECT_NOT_FOUND"));
    // The image belongs to the job, so removing the old machine must spare it, while that
    // machine's settings file goes.
    EXPECT_TRUE(env.exists("vm_image.vdi"));
    EXPECT_FALSE(env.exists("ganto_old/ganto_old.vbox"));
    std::string disk = sim_query(vm, "showhdinfo \"" + slot + "/vm_image.vdi\" ");
    // The disk's information names the machine that uses it, so this shows the image passing from
    // the old machine to the new one.
    EXPECT_THAT(disk, HasSubstr(std::string(VM) + " (UUID: "));
    EXPECT_THAT(disk, Not(HasSubstr("ganto_old")));
    vm.poll(false);
    EXPECT_TRUE(vm.online());
    vm.cleanup();
}

// A stale machine whose disk controller has another name keeps the disk
// attached through the controller removal; unregistering it must not
// delete the job's image with it.
TEST_F(VboxLifecycleTest, StaleMachineWithOtherControllerLeavesTheDiskIntact) {
    VBOX_JOB_CONFIG config;
    VBOX_VM vm{config};
    configure(config, vm);
    const std::string slot = env.slot();
    // Read before the run so that the bytes can be compared afterwards; an image deleted and made
    // again would pass a check for existence alone.
    const std::string image = env.read("vm_image.vdi");
    // The name lacks the "ganto_" prefix, so the machine has to be found through the disk it holds
    // and not by its name.
    sim_query(vm, "createvm --name \"other\" --basefolder \"" + slot + "\" --register");
    sim_query(vm, "storagectl \"other\" --name \"SATA\" --add sata ");
    sim_query(vm,
              "storageattach \"other\" --storagectl \"SATA\" --port 0 --device 0 "
              "--type hdd --medium \"" +
                  slot + "/vm_image.vdi\" ");

    ASSERT_EQ(0, vm.run(false));
    EXPECT_THAT(sim_query(vm, "showvminfo \"other\" --machinereadable "),
                HasSubstr("VBOX_E_OBJECT_NOT_FOUND"));
    ASSERT_TRUE(env.exists("vm_image.vdi"));
    EXPECT_EQ(image, env.read("vm_image.vdi"));
    vm.poll(false);
    EXPECT_TRUE(vm.online());
    vm.cleanup();
}

}  // namespace
