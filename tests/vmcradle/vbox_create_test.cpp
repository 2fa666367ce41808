// Machine creation: the command sequence for a table of job configurations,
// which failures stop the creation, the hardware-acceleration decision and
// the client-version comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "tests/support/vboxconfig_sim_job.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Answer of `list extpacks` for a host that has the pack. It counts only where a test registers it
// with the runner; rows without it expect the creation to succeed but to end before REMOTE_DESKTOP
// is sent.
const char EXTPACK_LISTING[] =
    "Extension Packs: 1\n"
    "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"
    "Version:      4.3.12\n"
    "VRDE Module:  VBoxVRDP\n"
    "Usable:       true \n";

// The machine and its devices switched off: what every creation runs first.
const std::vector<std::string> MACHINE_STEPS = {
    "createvm --name \"<vm_name>\" --basefolder \"<slot>\" --ostype \"Linux26\" --register",
    "modifyvm \"<vm_name>\" --description \"ganto job\" ",
    "modifyvm \"<vm_name>\" --cpus 2 ",
    "modifyvm \"<vm_name>\" --memory 2048 ",
    "modifyvm \"<vm_name>\" --acpi on --ioapic on ",
    "modifyvm \"<vm_name>\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
    "modifyvm \"<vm_name>\" --nic1 nat --natdnsproxy1 on --cableconnected1 off ",
    "modifyvm \"<vm_name>\" --usb off ",
    "modifyvm \"<vm_name>\" --uart1 off --uart2 off ",
    "modifyvm \"<vm_name>\" --lpt1 off --lpt2 off ",
    "modifyvm \"<vm_name>\" --audio none ",
    "modifyvm \"<vm_name>\" --clipboard disabled ",
    "modifyvm \"<vm_name>\" --draganddrop disabled ",
};

// The tables compare whole command lines for equality, so the blank that ends this and most
// neighbouring templates is part of the expected text. Trimming it would fail the sequence test.
const char IDE_CONTROLLER[] =
    "storagectl \"<vm_name>\" --name \"Hard Disk Controller\" --add \"ide\" --controller "
    "\"PIIX4\" --hostiocache off ";
// The closing blank lets a row append the port option, whose name depends on the VirtualBox
// version: `--portcount 3` on 4.3.12, `--sataportcount 3` on 4.3.0.
const char SATA_CONTROLLER[] =
    "storagectl \"<vm_name>\" --name \"Hard Disk Controller\" --add \"sata\" --controller "
    "\"AHCI\" --hostiocache off ";
// Shares port 0 with ISO_IMAGE: a job boots from one or the other, and no row of the configuration
// table expects both.
const char FIXED_DISK[] =
    "storageattach \"<vm_name>\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 "
    "--type hdd --setuuid \"\" --medium \"<slot>/vm_image.vdi\" ";
const char ISO_IMAGE[] =
    "storageattach \"<vm_name>\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 "
    "--type dvddrive --medium \"<slot>/vm_isocontext.iso\" ";
// Port 2 is the highest one used, which is why the SATA rows expect a port count of 3 (ports 0 to
// 2). It is attached before the cache disk, although that sits on port 1.
const char GUEST_ADDITIONS[] =
    "storageattach \"<vm_name>\" --storagectl \"Hard Disk Controller\" --port 2 --device 0 "
    "--type dvddrive --medium \"/usr/share/virtualbox/VBoxGuestAdditions.iso\" ";
const char CACHE_DISK[] =
    "storageattach \"<vm_name>\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 "
    "--type hdd --setuuid \"\" --medium \"<slot>/vm_cache.vdi\" ";
// The group is named after the machine, so the same placeholder fills both arguments. It has to be
// created before BANDWIDTH_ASSIGN can refer to it, and on 4.2.0 neither command is expected.
const char BANDWIDTH_GROUP[] =
    "bandwidthctl \"<vm_name>\" add \"<vm_name>_net\" --type network --limit 1024G ";
const char BANDWIDTH_ASSIGN[] = "modifyvm \"<vm_name>\" --nicbandwidthgroup1 \"<vm_name>_net\" ";
// Sent together with the disk controller, before any medium is attached, whereas FLOPPY_DISK
// follows only after the bandwidth commands.
const char FLOPPY_CONTROLLER[] =
    "storagectl \"<vm_name>\" --name \"Floppy Controller\" --add floppy ";
const char FLOPPY_DISK[] =
    "storageattach \"<vm_name>\" --storagectl \"Floppy Controller\" --port 0 --device 0 "
    "--medium \"<slot>/floppy_0.img\" ";
// Counterpart of `--cableconnected1 off` in MACHINE_STEPS: the machine is created unplugged, and
// the cable goes in only for jobs that enable the network.
const char CABLE_ON[] = "modifyvm \"<vm_name>\" --cableconnected1 on ";
const char EXTPACKS[] = "list extpacks";
// `<rdp>` may be a port chosen during the creation, so this template has to be expanded after
// create_vm has run.
const char REMOTE_DESKTOP[] =
    "modifyvm \"<vm_name>\" --vrde on --vrdeextpack default --vrdeauthlibrary default "
    "--vrdeauthtype null --vrdeport <rdp> --vrdeaddress 127.0.0.1 ";
// Last command of a job that enables everything, which lets the failure table use it as proof that
// the creation ran to its end.
const char SHARED_DIRECTORY[] =
    "sharedfolder add \"<vm_name>\" --name \"shared\" --hostpath \"<slot>/shared\"";
// When expected at all, it comes directly after the machine steps and before the storage
// controller; HardwareAccelerationDecision looks for it at exactly that index.
const char HWVIRTEX_OFF[] = "modifyvm \"<vm_name>\" --hwvirtex off ";

// Shared ground of the creation tests. A test calls reset (SetUp does so once), changes config,
// aid or the saved ports, runs create_quietly, and then compares the lines recorded by the runner
// with templates passed through expand. Tests that loop over a table call reset per row, so that
// no commands, ports or settings carry over from the row before.
class VboxCreateTest : public VboxFakeRunnerTest {
protected:
    void SetUp() override { reset(); }

    // A fresh machine with a small job's configuration, on a fresh runner,
    // and init data of a current client on a host with VT-x.
    void reset() {
        config = VBOX_JOB_CONFIG();
        // Tests change config after this point and then call create_vm without arguments, so they
        // count on the machine seeing those later changes.
        vm = VBOX_VM(config);
        fresh_runner();
        init_data.install();
        // The machine object was replaced above, so it needs the runner handed to it again before
        // anything can issue a command.
        vm.set_command_runner(runner);
        configure_test_job(config, vm, runner);
        config.vm_description = "ganto job";
    }

    // The command line the runner sees for a template of the tables above.
    std::string expand(std::string args) const {
        // Plain text replacement, with the ports read from the machine at the time of the call. A
        // template containing `<pf>` or `<rdp>` therefore gives the right line only after the
        // creation has settled the port; expanded earlier, it would hold the old value.
        replace_all(args, "<vm_name>", config.job_vm_name);
        replace_all(args, "<slot>", slot.slot());
        replace_all(args, "<pf>", std::to_string(vm.ports().pf_host_port));
        replace_all(args, "<rdp>", std::to_string(vm.ports().remote_desktop_port));
        // Adds what the runner sees around the bare arguments, so that templates can be compared
        // with recorded commands as they stand.
        return vbm_line(args);
    }
    std::vector<std::string> expand_all(const std::vector<std::string>& templates) const {
        std::vector<std::string> lines;
        for (const std::string& t : templates) lines.push_back(expand(t));
        return lines;
    }
    std::vector<std::string> machine_steps_and(const std::vector<std::string>& rest) const {
        // Works on a copy, since MACHINE_STEPS is shared by all rows and must stay as it is.
        std::vector<std::string> all = MACHINE_STEPS;
        all.insert(all.end(), rest.begin(), rest.end());
        return expand_all(all);
    }
    // Every command line that starts with the expanded `prefix` fails.
    void fail_commands_starting_with(const std::string& prefix) {
        // Expanded right away, before the creation, so a prefix must not contain a port that is
        // still to be chosen.
        std::string line = expand(prefix);
        // The line is captured by value because the runner calls the responder long after this
        // function has returned.
        runner.set_responder([line](const std::string& command, std::string& output) {
            // False passes the command on to the runner's other answers. That is how a test can
            // fail the `--vrde` step while `list extpacks` still gets its registered listing.
            if (!starts_with(command, line)) return false;
            output = E_FAIL_OUTPUT;
            return true;
        });
    }
    // Runs the creation with stderr captured into log, replacing the text of an earlier run. The
    // result is kept first because the capture has to be ended whether or not the creation
    // succeeded; GoogleTest allows one stderr capture at a time.
    int create_quietly() {
        testing::internal::CaptureStderr();
        int result = vm.create_vm();
        log = testing::internal::GetCapturedStderr();
        return result;
    }

    CURRENT_CLIENT_INIT_DATA init_data{3};
    std::string log;
};

// A job configuration and the commands its creation runs after the machine
// steps, on the VirtualBox version found (4.3.12 unless given).
struct JOB_CONFIGURATION_CASE {
    const char* name;
    // Called after reset and before the creation; it receives the machine too, so that a row can
    // restore saved ports.
    std::function<void(VBOX_JOB_CONFIG&, VBOX_VM&)> configure;
    // Whether the runner answers `list extpacks` with EXTPACK_LISTING.
    bool extpack;
    std::vector<std::string> after_machine_steps;
    // Null keeps the version that reset set up. The default lets rows leave the member out.
    const char* version = nullptr;
};

// Each row lists the exact commands in their exact order, so a step that is added, dropped or
// moved shows up here. Unless a row says otherwise it expects the IDE controller, the fixed disk
// and the two bandwidth commands.
const JOB_CONFIGURATION_CASE JOB_CONFIGURATIONS[] = {
    {"plain disk on ide",
     [](VBOX_JOB_CONFIG&, VBOX_VM&) {},
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN}},
    {"ISO with cache disk, SATA ports on 4.3.12",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         // This flag alone turns the default controller from IDE/PIIX4 into SATA/AHCI and replaces
         // the fixed disk by the two DVD images. The cache disk is an addition that takes effect
         // only together with it.
         config.enable_isocontextualization = true;
         config.enable_cache_disk = true;
     },
     false,
     {std::string(SATA_CONTROLLER) + "--portcount 3", ISO_IMAGE, GUEST_ADDITIONS, CACHE_DISK,
      BANDWIDTH_GROUP, BANDWIDTH_ASSIGN}},
    {"ISO without cache disk on 4.3.0",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_isocontextualization = true; },
     false,
     {std::string(SATA_CONTROLLER) + "--sataportcount 3", ISO_IMAGE, GUEST_ADDITIONS,
      BANDWIDTH_GROUP, BANDWIDTH_ASSIGN},
     "4.3.0r91118"},
    {"cache disk without ISO has no effect",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_cache_disk = true; },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN}},
    {"ISO keeps a configured controller model",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         config.enable_isocontextualization = true;
         // Naming a model suppresses the switch to SATA: the controller stays `ide` with ICH6
         // although the job uses an ISO.
         config.vm_disk_controller_model = "ICH6";
     },
     false,
     {"storagectl \"<vm_name>\" --name \"Hard Disk Controller\" --add \"ide\" --controller "
      "\"ICH6\" --hostiocache off ",
      ISO_IMAGE, GUEST_ADDITIONS, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN}},
    {"upper-case SATA on 4.2.0: old port option, no bandwidth group",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         // The type reaches the command line in the case the job gave, yet is still recognised as
         // SATA, as the appended port option shows.
         config.vm_disk_controller_type = "SATA";
         config.vm_disk_controller_model = "IntelAhci";
     },
     false,
     {"storagectl \"<vm_name>\" --name \"Hard Disk Controller\" --add \"SATA\" --controller "
      "\"IntelAhci\" --hostiocache off --sataportcount 3",
      FIXED_DISK},
     "4.2.0"},
    {"4.2.1 gets the bandwidth group",
     [](VBOX_JOB_CONFIG&, VBOX_VM&) {},
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN},
     "4.2.1"},
    {"floppy channel",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_floppyio = true; },
     false,
     {IDE_CONTROLLER, FLOPPY_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN,
      FLOPPY_DISK}},
    {"network: job rules first, then the guest port on a chosen host port",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         config.enable_network = true;
         config.pf_guest_port = 80;
         config.port_forwards.push_back(PORT_FORWARD{5900, 22, true});
         config.port_forwards.push_back(PORT_FORWARD{6000, 23, false});
     },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, CABLE_ON,
      "modifyvm \"<vm_name>\" --natpf1 \",tcp,,5900,,22\" ",
      "modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,6000,,23\" ",
      "modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,<pf>,,80\" "}},
    {"network with a saved host port",
     [](VBOX_JOB_CONFIG& config, VBOX_VM& vm) {
         config.enable_network = true;
         config.pf_guest_port = 80;
         // A host port other than 0 is taken over as it is, so the expected rule can name 8080
         // instead of `<pf>`.
         restore_ports_from_checkpoint(vm, 8080, 0);
     },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, CABLE_ON,
      "modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,8080,,80\" "}},
    {"no network: rules of the job are not installed",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         // Both kinds of rule are configured here, and neither may appear while enable_network is
         // off.
         config.pf_guest_port = 80;
         config.port_forwards.push_back(PORT_FORWARD{5900, 22, true});
     },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN}},
    {"remote desktop with the extension pack",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_remotedesktop = true; },
     true,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, EXTPACKS, REMOTE_DESKTOP}},
    {"remote desktop without the extension pack",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_remotedesktop = true; },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, EXTPACKS}},
    {"shared directory",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) { config.enable_shared_directory = true; },
     false,
     {IDE_CONTROLLER, FIXED_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, SHARED_DIRECTORY}},
    {"everything",
     [](VBOX_JOB_CONFIG& config, VBOX_VM&) {
         // Fixes the relative order of the optional steps: controllers, media, bandwidth, floppy
         // disk, cable, forwarding, remote desktop, shared directory.
         config.enable_isocontextualization = true;
         config.enable_cache_disk = true;
         config.enable_floppyio = true;
         config.enable_network = true;
         config.pf_guest_port = 80;
         config.enable_remotedesktop = true;
         config.enable_shared_directory = true;
     },
     true,
     {std::string(SATA_CONTROLLER) + "--portcount 3", FLOPPY_CONTROLLER, ISO_IMAGE, GUEST_ADDITIONS,
      CACHE_DISK, BANDWIDTH_GROUP, BANDWIDTH_ASSIGN, FLOPPY_DISK, CABLE_ON,
      "modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,<pf>,,80\" ", EXTPACKS, REMOTE_DESKTOP,
      SHARED_DIRECTORY}},
};

TEST_F(VboxCreateTest, CommandSequenceForJobConfigurations) {
    for (const auto& c : JOB_CONFIGURATIONS) {
        reset();
        if (c.version) {
            // Has to follow reset, which replaces both the machine and the runner. The comparison
            // of the whole command list below also requires that finding the version leaves no
            // command on record.
            ASSERT_EQ(0, discover_virtualbox(vm, runner, c.version)) << c.name;
        }
        if (c.extpack) runner.on(vbm_line(EXTPACKS), EXTPACK_LISTING);
        c.configure(config, vm);

        EXPECT_EQ(create_quietly(), 0) << c.name;

        // The templates are expanded only now because `<pf>` and `<rdp>` stand for ports picked
        // during create_quietly.
        EXPECT_EQ(runner.commands(), machine_steps_and(c.after_machine_steps)) << c.name;
        EXPECT_EQ(vm.vm_name(), config.job_vm_name) << c.name;
    }
}

// The job's own rules stay as the job description gave them.
TEST_F(VboxCreateTest, ChosenHostPortIsKeptAndItsRuleAppended) {
    config.enable_network = true;
    config.pf_guest_port = 80;
    config.port_forwards.push_back(PORT_FORWARD{5900, 22, true});

    ASSERT_EQ(create_quietly(), 0);

    // The test saved no port, so the creation had to pick one, and it must lie above the
    // privileged range that ends at 1023.
    EXPECT_GT(vm.ports().pf_host_port, 1023);
    const std::vector<std::string> commands = runner.commands();
    ASSERT_FALSE(commands.empty());
    // With no remote desktop or shared directory enabled, the rule for the guest port is the last
    // command, after the job's rule for 5900.
    EXPECT_THAT(commands.back(), HasSubstr("--natpf1 \",tcp,127.0.0.1," +
                                           std::to_string(vm.ports().pf_host_port) + ",,80\""));
    // The rule for the chosen port is sent to VirtualBox but not added to the job's list, which
    // still holds its single entry.
    ASSERT_EQ(config.port_forwards.size(), 1u);
    EXPECT_EQ(config.port_forwards[0].host_port, 5900);
    EXPECT_FALSE(vm.network_suspended());
}

TEST_F(VboxCreateTest, RemoteDesktopPortIsRecordedOnlyWhenEnabled) {
    config.enable_remotedesktop = true;
    // Without the extension pack no port is chosen, so the restored 4242 must come through the
    // creation unchanged.
    restore_ports_from_checkpoint(vm, 0, 4242);
    ASSERT_EQ(create_quietly(), 0);
    EXPECT_EQ(vm.ports().remote_desktop_port, 4242);
    EXPECT_THAT(log,
                HasSubstr(" Required extension pack not installed, remote desktop not enabled.\n"));

    // Starts over with a new machine, which drops the restored 4242. With the pack listed, the
    // creation now has to choose a port itself.
    reset();
    config.enable_remotedesktop = true;
    runner.on(vbm_line(EXTPACKS), EXTPACK_LISTING);
    ASSERT_EQ(create_quietly(), 0);
    EXPECT_GT(vm.ports().remote_desktop_port, 1023);
    EXPECT_NE(vm.ports().remote_desktop_port, 4242);
    EXPECT_EQ(runner.commands().back(), expand(REMOTE_DESKTOP));
}

// Two quoting styles are at work: the description is put in double quotes with `"`, `$` and
// backquotes escaped, while CPU count and memory size go in single quotes when they hold special
// characters and stay bare when plain, as in `--cpus 2`.
TEST_F(VboxCreateTest, ValuesAreQuotedSoThatTheyCannotChangeTheCommand) {
    config.vm_description = "say \"hi\" to $HOME `id`";
    config.cpu_count = "2; touch pwned";
    config.memory_size_mb = "$(reboot)";

    ASSERT_EQ(create_quietly(), 0);

    const std::vector<std::string>& lines = runner.commands();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], expand("modifyvm \"<vm_name>\" --description "
                               "\"say \\\"hi\\\" to \\$HOME \\`id\\`\" "));
    EXPECT_EQ(lines[2], expand("modifyvm \"<vm_name>\" --cpus '2; touch pwned' "));
    EXPECT_EQ(lines[3], expand("modifyvm \"<vm_name>\" --memory '$(reboot)' "));
}

// Sorts the steps by what their failure does. Required ones are tried six times and then end the
// creation with NS_ERROR_FAILURE; optional ones are tried once and passed over. Plugging in the
// cable is the mixed case: six attempts, yet the creation goes on.
TEST_F(VboxCreateTest, FailuresOfRequiredStepsStopTheCreation) {
    const struct {
        // Must match the lines of one step only, since attempts are counted by this prefix and a
        // second matching command would raise the number.
        const char* failing;  // template prefix of the failing command
        bool stops;
        int attempts;
    } cases[] = {
        {"createvm ", true, 6},
        {"modifyvm \"<vm_name>\" --description ", false, 1},
        {"modifyvm \"<vm_name>\" --cpus ", true, 6},
        {"modifyvm \"<vm_name>\" --memory ", true, 6},
        {"modifyvm \"<vm_name>\" --acpi ", true, 6},
        {"modifyvm \"<vm_name>\" --boot1 ", true, 6},
        {"modifyvm \"<vm_name>\" --nic1 ", true, 6},
        {"modifyvm \"<vm_name>\" --usb ", false, 1},
        {"modifyvm \"<vm_name>\" --uart1 ", false, 1},
        {"modifyvm \"<vm_name>\" --lpt1 ", false, 1},
        {"modifyvm \"<vm_name>\" --audio ", false, 1},
        {"modifyvm \"<vm_name>\" --clipboard ", false, 1},
        {"modifyvm \"<vm_name>\" --draganddrop ", false, 1},
        {"storagectl \"<vm_name>\" --name \"Hard Disk Controller\"", true, 6},
        {"storagectl \"<vm_name>\" --name \"Floppy Controller\"", true, 6},
        {ISO_IMAGE, true, 6},
        {GUEST_ADDITIONS, true, 6},
        {CACHE_DISK, true, 6},
        {"bandwidthctl ", true, 6},
        {"modifyvm \"<vm_name>\" --nicbandwidthgroup1 ", true, 6},
        {FLOPPY_DISK, true, 6},
        {CABLE_ON, false, 6},
        {"modifyvm \"<vm_name>\" --natpf1 ", true, 6},
        {"list extpacks", false, 1},
        {"modifyvm \"<vm_name>\" --vrde ", true, 6},
        {"sharedfolder ", true, 6},
    };
    for (const auto& c : cases) {
        reset();
        // Every optional feature is switched on, so that one job issues all the commands named in
        // the table and a single setup serves all rows.
        runner.on(vbm_line(EXTPACKS), EXTPACK_LISTING);
        config.enable_isocontextualization = true;
        config.enable_cache_disk = true;
        config.enable_floppyio = true;
        config.enable_network = true;
        config.pf_guest_port = 80;
        restore_ports_from_checkpoint(vm, 8080, 0);
        config.enable_remotedesktop = true;
        config.enable_shared_directory = true;
        // Comes after reset, because the responder belongs to the runner that reset renews.
        fail_commands_starting_with(c.failing);
        const std::string failing = expand(c.failing);

        int result = create_quietly();

        const std::vector<std::string>& lines = runner.commands();
        int attempts = 0;
        for (const std::string& line : lines) {
            if (starts_with(line, failing)) ++attempts;
        }
        EXPECT_EQ(attempts, c.attempts) << c.failing;
        ASSERT_FALSE(lines.empty()) << c.failing;
        if (c.stops) {
            EXPECT_EQ(result, NS_ERROR_FAILURE) << c.failing;
            // The failing command being the last one recorded proves that nothing was sent after
            // its final attempt.
            EXPECT_TRUE(starts_with(lines.back(), failing)) << c.failing;
        } else {
            EXPECT_EQ(result, 0) << c.failing;
            // For a tolerated failure the final step must still be reached, even when an earlier
            // command failed on the way.
            EXPECT_EQ(lines.back(), expand(SHARED_DIRECTORY)) << c.failing;
        }
    }
}

TEST_F(VboxCreateTest, FirstFailingForwardingRuleEndsTheCreation) {
    config.enable_network = true;
    config.enable_shared_directory = true;
    config.port_forwards.push_back(PORT_FORWARD{5900, 22, false});
    config.port_forwards.push_back(PORT_FORWARD{5901, 23, false});
    // Matches only the rule for 5900. The rule for 5901 would succeed if it were sent, so its
    // count of 0 shows that the loop over the rules ended at the first failure.
    fail_commands_starting_with("modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,5900,,22\"");

    EXPECT_EQ(create_quietly(), NS_ERROR_FAILURE);

    EXPECT_EQ(runner.count(expand("modifyvm \"<vm_name>\" --natpf1 \",tcp,127.0.0.1,5901,,23\" ")),
              0);
    EXPECT_EQ(runner.count(expand(SHARED_DIRECTORY)), 0);
}

TEST_F(VboxCreateTest, FloppyImageThatCannotBeCreatedGivesMinus105) {
    config.enable_floppyio = true;
    // The directory does not exist in the slot, so the image file cannot be opened for writing.
    config.floppy_image_name = "no_such_directory/floppy_0.img";

    EXPECT_EQ(create_quietly(), ERR_FWRITE);

    // The channel object exists even though its image could not be made; callers have to ask
    // ready() and not just test for its presence.
    ASSERT_TRUE(vm.floppy_channel());
    EXPECT_FALSE(vm.floppy_channel()->ready());
    EXPECT_THAT(log, HasSubstr(" Creating virtual floppy image failed.\n"));
    EXPECT_THAT(log, HasSubstr(" Error Code '"));
    // The image is written after the bandwidth commands and before it is attached, so the failure
    // leaves BANDWIDTH_ASSIGN as the last command and FLOPPY_DISK unsent.
    EXPECT_EQ(runner.commands().back(), expand(BANDWIDTH_ASSIGN));
}

TEST_F(VboxCreateTest, FloppyImageIsCreatedInTheSlot) {
    config.enable_floppyio = true;

    ASSERT_EQ(create_quietly(), 0);

    ASSERT_TRUE(vm.floppy_channel());
    EXPECT_TRUE(vm.floppy_channel()->ready());
    EXPECT_EQ(slot.read("floppy_0.img").size(), static_cast<size_t>(FloppyIO::IMAGE_SIZE));
}

TEST_F(VboxCreateTest, HardwareAccelerationDecision) {
    const struct {
        const char* name;
        const char* p_features;
        int major, minor, release;
        const char* cpu_count;
        bool vm_extensions_disabled;
        const char* os_name;
        int result;
        // Whether `--hwvirtex off` is expected as the first command after the machine steps.
        bool switched_off;
        const char* log;
    } cases[] = {
        {"no vmx or svm", "fpu sse2", 7, 4, 0, "2", false, "Linux26", 0, true,
         " Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
         "acceleration support.\n"},
        {"under a hypervisor", "fpu vmx hypervisor", 7, 4, 0, "2", false, "Linux26", 0, true,
         " Running under Hypervisor. Disabling VirtualBox hardware acceleration support.\n"},
        {"svm only, new client", "fpu svm", 7, 4, 0, "2", false, "Linux26", 0, false, ""},
        {"client 7.2.16, one CPU", "vmx", 7, 2, 16, "1", false, "Linux26", 0, true,
         " Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
         "support.\n"},
        {"client 7.2.17, one CPU", "vmx", 7, 2, 17, "1", false, "Linux26", 0, false, ""},
        {"client 7.2.16, two CPUs", "vmx", 7, 2, 16, "2", false, "Linux26", 0, false, ""},
        {"no client version, one CPU", "vmx", 0, 0, 0, "1", false, "Linux26", 0, true,
         " NOTE: Upgrading to GANTO 7.2.16 or better may re-enable hardware acceleration.\n"},
        {"extensions disabled, new client", "vmx", 7, 2, 17, "2", true, "Linux26", 0, true,
         " Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
         "acceleration support.\n"},
        {"extensions disabled, old client ignores it", "vmx", 7, 2, 16, "2", true, "Linux26", 0,
         false, ""},
        {"64-bit guest, usable acceleration", "vmx", 7, 4, 0, "2", false, "Ubuntu_64", 0, false,
         ""},
        {"64-bit guest, no host description", "", 7, 4, 0, "2", false, "Ubuntu_64",
         RUN_ACCELERATION_UNAVAILABLE, false,
         " ERROR: Invalid configuration.  VM type requires acceleration but the current "
         "configuration cannot support it.\n"},
    };
    for (const auto& c : cases) {
        reset();
        // The values of the row are written after reset, which installs the init data of a current
        // client and would otherwise overwrite them.
        std::strcpy(aid.host_info.p_features, c.p_features);
        aid.major_version = c.major;
        aid.minor_version = c.minor;
        aid.release = c.release;
        aid.vm_extensions_disabled = c.vm_extensions_disabled;
        config.cpu_count = c.cpu_count;
        config.os_name = c.os_name;

        EXPECT_EQ(create_quietly(), c.result) << c.name;

        const std::vector<std::string>& lines = runner.commands();
        // The decision is taken once the machine steps are through, so this is the index where the
        // switch-off command would stand.
        const size_t after_machine_steps = MACHINE_STEPS.size();
        if (c.result == RUN_ACCELERATION_UNAVAILABLE) {
            // A guest that needs acceleration is refused at this point: the machine steps have
            // run, but no controller or disk command follows.
            EXPECT_EQ(lines.size(), after_machine_steps) << c.name;
        } else {
            ASSERT_GT(lines.size(), after_machine_steps) << c.name;
            // Comparing the two truth values checks both directions: the command must be there
            // when expected and absent when not.
            EXPECT_EQ(lines[after_machine_steps] == expand(HWVIRTEX_OFF), c.switched_off) << c.name;
        }
        EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
        if (!c.switched_off) {
            EXPECT_THAT(log, Not(HasSubstr("Disabling hardware acceleration support"))) << c.name;
        }
    }
}

TEST(VboxClientVersionTest, NewerComparesMajorMinorReleaseInTurn) {
    const struct {
        int major, minor, release;  // the client's
        int than_major, than_minor, than_release;
        bool newer;
    } cases[] = {
        {7, 2, 16, 7, 2, 16, false}, {7, 2, 42, 7, 2, 16, true}, {7, 1, 99, 7, 2, 0, false},
        {7, 3, 0, 7, 2, 99, true},   {8, 0, 0, 7, 9, 9, true},   {6, 9, 9, 7, 0, 0, false},
        {0, 0, 0, 7, 2, 16, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        // A local object is passed in, so these cases leave the installed aid alone and need no
        // fixture.
        APP_INIT_DATA init_data;
        init_data.major_version = c.major;
        init_data.minor_version = c.minor;
        init_data.release = c.release;
        EXPECT_EQ(
            is_ganto_client_version_newer(init_data, c.than_major, c.than_minor, c.than_release),
            c.newer)
            << "case " << i;
    }
}

using VboxCreateSimTest = VboxConfigSimTest;

TEST_F(VboxCreateSimTest, StandInHoldsTheConfigurationAsCreated) {
    ASSERT_TRUE(env.sim_available()) << "the VirtualBox stand-in has not been built";
    testing::internal::CaptureStderr();
    int result = create_sim_job(env, config, vm);
    std::string log = testing::internal::GetCapturedStderr();
    // The captured output is shown here, since it would otherwise be lost when the creation fails.
    ASSERT_EQ(result, 0) << log;

    const std::string vm_name = "\"" + config.job_vm_name + "\"";
    std::string info = sim_query(vm, "showvminfo " + vm_name + " --machinereadable ");
    EXPECT_THAT(info, HasSubstr("cableconnected1=\"on\""));
    // No address between the commas: the job's rule for 5901 listens on all interfaces, unlike the
    // chosen port checked next, which is bound to loopback.
    EXPECT_THAT(info, HasSubstr(",tcp,,5901,,5900\""));
    EXPECT_THAT(info,
                HasSubstr(",tcp,127.0.0.1," + std::to_string(vm.ports().pf_host_port) + ",,80\""));
    // The line break ends the number, so that a port of 5000 would not be found in
    // `vrdeport=50001`.
    EXPECT_THAT(info,
                HasSubstr("vrdeport=" + std::to_string(vm.ports().remote_desktop_port) + "\n"));
    EXPECT_THAT(info, HasSubstr("vrdeaddress=\"127.0.0.1\""));
    EXPECT_THAT(info, HasSubstr(env.slot() + "/shared\""));
    EXPECT_THAT(info, HasSubstr(env.slot() + "/vm_floppy_5.img\""));
    EXPECT_TRUE(env.exists("vm_floppy_5.img"));
    // The card is in the bandwidth group, which therefore cannot be removed.
    EXPECT_THAT(
        sim_query(vm, "bandwidthctl " + vm_name + " remove \"" + config.job_vm_name + "_net\" "),
        HasSubstr("in use"));
}

}  // namespace
