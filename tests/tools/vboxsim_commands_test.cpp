// The command surface of the VirtualBox stand-in: versions and host queries,
// creating and configuring machines, media in use, snapshots, registration,
// error codes, and names handled as data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/result_code_text.h"
#include "tests/support/vboxsim_harness.h"

namespace {

class SimCommands : public ::testing::Test {
protected:
    // The status, out and err come back unchecked. A test that relies on a command having worked
    // has to look at the status itself.
    SIM_RESULT vbm(const std::vector<std::string>& args) const { return sim.run(args); }
    // Only standard output is kept, so a failed showvminfo shows up here as text without the
    // expected keys rather than as an error. Tests that care about the failure call vbm directly.
    std::string info(const std::string& vm) const {
        return vbm({"showvminfo", vm, "--machinereadable"}).out;
    }
    std::string uuid_of(const std::string& vm) const { return sim_value(info(vm), "UUID"); }

    VBOXSIM_HARNESS sim;
};

// Matches a whole line, not a fragment. The newline put before the text lets the first line match
// too, and the one after the wanted line means a last line without its newline does not count. For
// "ab\nc\n", the line "c" is found but "b" is not, because "\nb\n" does not occur.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A missing path gives false rather than an exception, since both calls take the error code. The
// directory check comes first because is_empty would also say true for a regular file of zero
// length.
bool is_empty_directory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) && std::filesystem::is_empty(path, error);
}

// Help says which VBoxManage answers (neither is VirtualBox, though both
// print its version line); neither help nor the version touches the home.
TEST(SimHelp, EachProgramSaysWhatItIsAndTouchesNothing) {
    const struct {
        const char* dir;
        const char* what;
    } programs[] = {{VMCRADLE_SIM_DIR, "VBoxManage stand-in"},
                    {VMCRADLE_QEMU_DIR, "VBoxManage on QEMU"}};
    for (const auto& program : programs) {
        // Each program gets a harness of its own, so a file left by the first could not spoil the
        // empty-home checks of the second.
        VBOXSIM_HARNESS sim(program.dir);
        std::string user_home = sim.root() + "/user";
        ASSERT_TRUE(std::filesystem::create_directory(user_home));
        // The first row passes no extra environment and leaves the harness's own home in force.
        // The second blanks VBOX_USER_HOME and sets HOME, so the program has to fall back to
        // .VirtualBox under the user's directory.
        const std::vector<std::string> homes[] = {{}, {"VBOX_USER_HOME=", "HOME=" + user_home}};
        for (const std::vector<std::string>& env : homes) {
            for (const char* option : {"--help", "-h"}) {
                SIM_RESULT help = sim.run({option}, env);
                EXPECT_EQ(help.status, 0) << program.what << " " << option << help.all();
                // Comparing only the first strlen(what) characters makes this a prefix test: the
                // help must open with the program's own description, whatever follows it.
                EXPECT_EQ(help.out.compare(0, strlen(program.what), program.what), 0) << help.out;
                EXPECT_NE(help.out.find("is not VirtualBox"), std::string::npos) << help.out;
                EXPECT_NE(help.out.find(env.empty() ? sim.home() : user_home + "/.VirtualBox"),
                          std::string::npos)
                    << help.out;
                EXPECT_EQ(help.err, "") << option;
            }
            SIM_RESULT version = sim.run({"--version"}, env);
            EXPECT_EQ(version.status, 0) << program.what;
            EXPECT_EQ(version.out, "7.0.14r161095\n") << program.what;
            // Checked after both help calls and the version call in each environment. Even an
            // empty .VirtualBox directory created under user_home would make the second check
            // fail.
            EXPECT_TRUE(is_empty_directory(sim.home())) << program.what;
            EXPECT_TRUE(is_empty_directory(user_home)) << program.what;
        }
    }
}

TEST_F(SimCommands, ReportsVersionAndHostFactsPerRelease) {
    // An empty configured value stands for the default release. "4.2.0" has no revision and comes
    // back with r100000 added, while the Ubuntu string comes back unchanged. The usable lines
    // differ in padding and in a trailing space, and both matter because has_line compares the
    // whole line.
    struct Case {
        const char* configured;
        const char* version_line;
        bool iso_line;
        const char* usable_line;
    } cases[] = {
        {"", "7.0.14r161095", true, "Usable:         true"},
        {"4.3.12r93733", "4.3.12r93733", true, "Usable:       true "},
        {"4.2.0", "4.2.0r100000", true, "Usable:       true "},
        {"4.1.44r104028", "4.1.44r104028", false, "Usable:       true "},
        {"6.1.38_Ubuntur153438", "6.1.38_Ubuntur153438", true, "Usable:       true "},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        sim.set_faults(std::string(*c.configured ? "version " : "# default\n") + c.configured +
                       "\n");
        SIM_RESULT version = vbm({"-q", "--version"});
        EXPECT_EQ(version.status, 0) << i;
        EXPECT_EQ(version.out, std::string(c.version_line) + "\n") << i;
        std::string properties = vbm({"list", "systemproperties"}).out;
        size_t iso = properties.find("Default Guest Additions ISO:     /");
        EXPECT_EQ(iso != std::string::npos, c.iso_line) << i << properties;
        if (iso != std::string::npos) {
            // The label with its five spaces is 33 characters long, so iso + 33 lands on the slash
            // that the search string ended with. The length runs from there to the end of the
            // line, giving the absolute path without its newline.
            std::string path = properties.substr(iso + 33, properties.find('\n', iso) - iso - 33);
            EXPECT_TRUE(sim.exists(path)) << i << " " << path;
        }
        std::string packs = vbm({"list", "extpacks"}).out;
        EXPECT_NE(packs.find("Oracle VM VirtualBox Extension Pack"), std::string::npos) << i;
        EXPECT_NE(packs.find("VBoxVRDP"), std::string::npos) << i;
        EXPECT_TRUE(has_line(packs, c.usable_line)) << i << packs;
        std::string host = vbm({"list", "hostinfo"}).out;
        // Nineteen is the 17 characters of the heading plus two newlines, so the blank line after
        // the heading is checked as well.
        EXPECT_EQ(host.compare(0, 19, "Host Information:\n\n"), 0) << i;
        EXPECT_NE(host.find("\nProcessor count: "), std::string::npos) << i;
    }
}

TEST_F(SimCommands, CreatedMachineShowsItsConfiguration) {
    sim.create_machine("job_vm");
    std::vector<std::vector<std::string>> steps = {
        {"modifyvm", "job_vm", "--description", "result \"one\""},
        {"modifyvm", "job_vm", "--cpus", "2", "--memory", "512", "--acpi", "on", "--ioapic", "on"},
        {"modifyvm", "job_vm", "--boot1", "disk", "--boot2", "dvd", "--boot3", "none", "--boot4",
         "none"},
        {"modifyvm", "job_vm", "--nic1", "nat", "--natdnsproxy1", "on", "--cableconnected1", "off"},
        {"modifyvm", "job_vm", "--usb", "off", "--uart1", "off", "--lpt1", "off", "--audio", "none",
         "--clipboard", "disabled", "--draganddrop", "disabled", "--hwvirtex", "off"},
        {"bandwidthctl", "job_vm", "add", "job_vm_net", "--type", "network", "--limit", "1024G"},
        {"bandwidthctl", "job_vm", "set", "job_vm_net", "--limit", "20K"},
        {"modifyvm", "job_vm", "--natpf1", ",tcp,127.0.0.1,52022,,22"},
        {"modifyvm", "job_vm", "--natpf1", ",tcp,,5900,,5900"},
        {"modifyvm", "job_vm", "--vrde", "on", "--vrdeextpack", "default", "--vrdeauthlibrary",
         "default", "--vrdeauthtype", "null", "--vrdeport", "45123"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SIM_RESULT r = vbm(steps[i]);
        EXPECT_EQ(r.status, 0) << i << r.all();
        // A zero status is not enough here. A result code printed by a command that claims success
        // would also fail the step.
        EXPECT_EQ(r.all().find("(0x"), std::string::npos) << i << r.all();
    }
    std::string text = info("job_vm");
    // The 15 characters are the 13 of the name line, its newline and the E that starts the next
    // line. This pins the name as the very first line of the report.
    EXPECT_EQ(text.compare(0, 15, "name=\"job_vm\"\nE"), 0) << text;
    // The rules show the names made for them from protocol, host port and guest port, as in
    // tcp_52022_22, and are numbered in the order they were added. The floppy and the shared
    // folder come from create_machine, since no step above sets them. Quotes inside the
    // description come back escaped with a backslash.
    const char* expected[] = {
        "VMState=\"poweroff\"",
        "memory=512",
        "cpus=2",
        "hwvirtex=\"off\"",
        "cableconnected1=\"off\"",
        "\"Floppy Controller-0-0\"=\"",
        "Forwarding(0)=\"tcp_52022_22,tcp,127.0.0.1,52022,,22\"",
        "Forwarding(1)=\"tcp_5900_5900,tcp,,5900,,5900\"",
        "vrde=\"on\"",
        "vrdeport=45123",
        "SharedFolderNameMachineMapping1=\"shared\"",
        "description=\"result \\\"one\\\"\"",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(has_line(text, "\"Hard Disk Controller-0-0\"=\"" + sim.slot() + "/vm_image.vdi\""))
        << text;
    EXPECT_TRUE(has_line(text, "CfgFile=\"" + sim.slot() + "/job_vm/job_vm.vbox\"")) << text;
    // The group was added with a limit of 1024G and then set to 20K, so this shows that the later
    // value replaced the first.
    EXPECT_NE(vbm({"bandwidthctl", "job_vm", "list"}).out.find("Limit: 20 Kbytes/sec"),
              std::string::npos);
}

TEST_F(SimCommands, FailuresCarryVirtualBoxResultCodes) {
    sim.create_machine("vm");
    std::string unknown_uuid = "0d6c3b2a-91fe-4e57-8a40-b25f7d1c6e93";
    // Status 2 marks a command line that could not be accepted as written and goes with the usage
    // text. Status 1 marks a well-formed request that failed. An option with no value, "--memory",
    // gives 2, while "--memory lots" gives 1 with NS_ERROR_INVALID_ARG. Several rows rest on what
    // create_machine set up, such as the settings file that makes a second "vm" in the same slot
    // fail and the folder named "shared".
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"showvminfo", "nosuch", "--machinereadable"},
         1,
         "Could not find a registered machine named 'nosuch'"},
        {{"showvminfo", unknown_uuid, "--machinereadable"}, 1, named_code(VBOX_E_OBJECT_NOT_FOUND)},
        {{"frobnicate", "vm"}, 2, "Usage:"},
        {{"modifyvm", "vm", "--bogus", "1"}, 2, "Usage:"},
        {{"modifyvm", "vm", "--memory"}, 2, "Usage:"},
        {{"modifyvm", "vm", "--memory", "lots"}, 1, named_code(NS_ERROR_INVALID_ARG)},
        {{"modifyvm", "vm", "--natpf1", "bad-rule"}, 2, "Usage:"},
        {{"controlvm", "vm", "pause"}, 1, "Machine 'vm' is not currently running."},
        {{"controlvm", "vm", "resume"}, 1, named_code(VBOX_E_INVALID_VM_STATE)},
        {{"debugvm", "vm", "statistics"}, 1, code_in_parens(VBOX_E_INVALID_VM_STATE)},
        {{"showhdinfo", sim.slot() + "/missing.vdi"}, 1, named_code(VBOX_E_FILE_ERROR)},
        {{"closemedium", "disk", unknown_uuid}, 1, code_in_parens(VBOX_E_OBJECT_NOT_FOUND)},
        {{"storageattach", "vm", "--storagectl", "SCSI", "--port", "0", "--device", "0", "--type",
          "hdd", "--medium", "none"},
         1,
         code_in_parens(VBOX_E_OBJECT_NOT_FOUND)},
        {{"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "7", "--device",
          "0", "--type", "hdd", "--medium", "none"},
         1,
         code_in_parens(NS_ERROR_INVALID_ARG)},
        {{"createvm", "--name", "vm", "--basefolder", sim.slot(), "--register"},
         1,
         named_code(VBOX_E_FILE_ERROR)},
        {{"registervm", sim.slot() + "/none/none.vbox"}, 1, code_in_parens(NS_ERROR_FAILURE)},
        {{"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", "/tmp"},
         1,
         code_in_parens(VBOX_E_OBJECT_IN_USE)},
        {{"bandwidthctl", "vm", "remove", "vm_net"}, 1, code_in_parens(VBOX_E_OBJECT_NOT_FOUND)},
        {{"snapshot", "vm", "delete", "nosnap"}, 1, code_in_parens(VBOX_E_OBJECT_NOT_FOUND)},
        {{"createvm", "--name", "other", "--ostype", "Linux99", "--register"},
         1,
         "Guest OS type 'Linux99' is invalid"},
        {{"createvm", "--name", "other", "--ostype", "", "--register"},
         1,
         code_in_parens(NS_ERROR_INVALID_ARG)},
        {{"modifyvm", "vm", "--ostype", "NoSuchOS"}, 1, "Guest OS type 'NoSuchOS' is invalid"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SIM_RESULT r = vbm(cases[i].args);
        EXPECT_EQ(r.status, cases[i].status) << i << r.all();
        EXPECT_NE(r.err.find(cases[i].text), std::string::npos) << i << r.all();
        EXPECT_NE(r.err.find("VBoxManage: error: "), std::string::npos) << i;
        // Usage errors must not carry a result code, so a caller can tell a bad command line from
        // a failed operation by the text as well as by the status.
        if (cases[i].status == 2) {
            EXPECT_EQ(r.err.find("(0x"), std::string::npos) << i << r.err;
        }
        // Failures must leave standard output empty, so a caller that parses it never mistakes an
        // error message for data.
        EXPECT_EQ(r.out, "") << i;
    }
}

TEST_F(SimCommands, SnapshotListingShowsNestingAndTheCurrentMark) {
    sim.create_machine("vm");
    // Having no snapshots gives status 1, yet the message goes to standard output and has no
    // result code. A caller cannot treat this status alone as a real failure.
    SIM_RESULT none = vbm({"snapshot", "vm", "list"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "This machine does not have any snapshots\n");
    EXPECT_EQ(none.all().find("(0x"), std::string::npos);
    EXPECT_EQ(vbm({"snapshot", "vm", "restorecurrent"}).out,
              "This machine does not have any snapshots\n");

    // Takes a snapshot and returns its UUID, cut from the output as the 36 characters after "UUID:
    // ". The progress text is expected on standard error, which keeps it out of the parsed output.
    auto take = [&](const std::string& name) {
        SIM_RESULT r = vbm({"snapshot", "vm", "take", name});
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_NE(r.err.find("0%...10%"), std::string::npos);
        return r.out.substr(r.out.find("UUID: ") + 6, 36);
    };
    std::string a = take("ganto_0");
    std::string b = take("ganto_600");
    // Going back to ganto_0 makes it the current snapshot again, so the next one is taken as its
    // second child. Without this step ganto_1200 would nest under ganto_600.
    ASSERT_EQ(vbm({"snapshot", "vm", "restore", "ganto_0"}).status, 0);
    std::string c = take("ganto_1200");
    EXPECT_EQ(vbm({"snapshot", "vm", "list"}).out, "   Name: ganto_0 (UUID: " + a +
                                                       ")\n"
                                                       "      Name: ganto_600 (UUID: " +
                                                       b +
                                                       ")\n"
                                                       "      Name: ganto_1200 (UUID: " +
                                                       c + ") *\n");
    // The suffix numbers the children of the root snapshot from 1, so ganto_600 is node 1 and
    // ganto_1200 is node 2. The current node is given by that key, while showvminfo gives the same
    // snapshot by UUID.
    std::string readable = vbm({"snapshot", "vm", "list", "--machinereadable"}).out;
    EXPECT_TRUE(has_line(readable, "SnapshotName-1=\"ganto_600\"")) << readable;
    EXPECT_TRUE(has_line(readable, "CurrentSnapshotNode=\"SnapshotName-2\"")) << readable;
    EXPECT_TRUE(has_line(info("vm"), "CurrentSnapshotUUID=\"" + c + "\""));

    // A snapshot can be deleted by UUID as well as by name, and the reply gives both.
    SIM_RESULT removed = vbm({"snapshot", "vm", "delete", b});
    EXPECT_EQ(removed.status, 0) << removed.all();
    EXPECT_EQ(removed.out, "Deleting snapshot 'ganto_600' (" + b + ")\n");
    // By now ganto_0 has one child left. Deleting it moves ganto_1200 up to the root level, where
    // it keeps its UUID and the current mark.
    EXPECT_EQ(vbm({"snapshot", "vm", "delete", a}).status, 0);
    EXPECT_EQ(vbm({"snapshot", "vm", "list"}).out, "   Name: ganto_1200 (UUID: " + c + ") *\n");
    SIM_RESULT restored = vbm({"snapshot", "vm", "restorecurrent"});
    EXPECT_EQ(restored.out, "Restoring snapshot 'ganto_1200' (" + c + ")\n");
    EXPECT_EQ(sim_value(info("vm"), "VMState"), "poweroff");
}

TEST_F(SimCommands, StaleMachineHoldingTheDiskIsShownAndCanBeRemoved) {
    sim.create_machine("old_vm");
    std::string old_uuid = uuid_of("old_vm");
    std::string disk = sim.slot() + "/vm_image.vdi";
    SIM_RESULT shown = vbm({"showhdinfo", disk});
    EXPECT_EQ(shown.status, 0) << shown.all();
    EXPECT_TRUE(has_line(shown.out, "In use by VMs:  old_vm (UUID: " + old_uuid + ")"))
        << shown.out;
    EXPECT_TRUE(has_line(shown.out, "Location:       " + disk)) << shown.out;

    ASSERT_EQ(
        vbm({"createvm", "--name", "new_vm", "--basefolder", sim.slot(), "--register"}).status, 0);
    // The new machine needs a controller of its own before anything can be attached. Without it
    // the attach below would fail for the missing controller and not for the disk in use.
    ASSERT_EQ(vbm({"storagectl", "new_vm", "--name", "Hard Disk Controller", "--add", "sata",
                   "--controller", "AHCI", "--portcount", "3"})
                  .status,
              0);
    SIM_RESULT taken = vbm({"storageattach", "new_vm", "--storagectl", "Hard Disk Controller",
                            "--port", "0", "--device", "0", "--type", "hdd", "--medium", disk});
    EXPECT_NE(taken.err.find(code_in_parens(VBOX_E_OBJECT_IN_USE)), std::string::npos)
        << taken.all();
    // The count of 1 also shows that the refused attach left no trace on new_vm: old_vm is still
    // the one holder.
    EXPECT_NE(vbm({"closemedium", "disk", disk}).err.find("still attached to 1 virtual machines"),
              std::string::npos);

    // The removal the wrapper makes of a stale machine, by its UUID.
    EXPECT_EQ(vbm({"snapshot", old_uuid, "list"}).status, 1);
    // There is no such group, so this step fails with a not-found code. The steps after it still
    // have to work.
    EXPECT_NE(vbm({"bandwidthctl", old_uuid, "remove", old_uuid + "_net"})
                  .err.find(code_in_parens(VBOX_E_OBJECT_NOT_FOUND)),
              std::string::npos);
    // Removing the controller detaches the disk first. That is what lets the image survive
    // unregistervm with --delete, which takes the settings file but must leave the disk on hand
    // for another machine.
    EXPECT_EQ(vbm({"storagectl", old_uuid, "--name", "Hard Disk Controller", "--remove"}).status,
              0);
    EXPECT_EQ(vbm({"unregistervm", old_uuid, "--delete"}).status, 0);
    EXPECT_TRUE(sim.exists(disk));
    EXPECT_FALSE(sim.exists(sim.slot() + "/old_vm/old_vm.vbox"));
    EXPECT_EQ(vbm({"showhdinfo", disk}).out.find("In use by VMs:"), std::string::npos);
    EXPECT_EQ(vbm({"closemedium", "disk", disk}).status, 0);
    EXPECT_TRUE(sim.exists(disk));
    EXPECT_EQ(vbm({"closemedium", "disk", disk, "--delete"}).status, 0);
    EXPECT_FALSE(sim.exists(disk));
}

TEST_F(SimCommands, UnregisteredMachineComesBackFromItsSettingsFile) {
    sim.create_machine("vm");
    // An unusual memory size is set so that finding 777 after registration shows the value was
    // read back from the settings file and is not a default.
    ASSERT_EQ(vbm({"modifyvm", "vm", "--memory", "777"}).status, 0);
    std::string uuid = uuid_of("vm");
    ASSERT_EQ(vbm({"unregistervm", "vm"}).status, 0);
    EXPECT_NE(vbm({"showvminfo", "vm", "--machinereadable"}).err.find("VBOX_E_OBJECT_NOT_FOUND"),
              std::string::npos);
    std::string settings = sim.slot() + "/vm/vm.vbox";
    ASSERT_TRUE(sim.exists(settings));
    ASSERT_EQ(vbm({"registervm", settings}).status, 0);
    std::string text = info("vm");
    EXPECT_EQ(sim_value(text, "UUID"), uuid);
    EXPECT_EQ(sim_value(text, "memory"), "777");
    // The machine is already registered at this point, so registering the same file again must be
    // refused as in use rather than make a second entry.
    EXPECT_NE(vbm({"registervm", settings}).err.find(code_in_parens(VBOX_E_OBJECT_IN_USE)),
              std::string::npos);
    // The controller goes before the deletion so that the disk image is no longer part of the
    // machine. The checks below expect the settings file and the machine's directory to be gone
    // and the image to remain.
    ASSERT_EQ(vbm({"storagectl", "vm", "--name", "Hard Disk Controller", "--remove"}).status, 0);
    ASSERT_EQ(vbm({"unregistervm", "vm", "--delete"}).status, 0);
    EXPECT_FALSE(sim.exists(settings));
    EXPECT_FALSE(sim.exists(sim.slot() + "/vm"));
    EXPECT_TRUE(sim.exists(sim.slot() + "/vm_image.vdi"));
    EXPECT_NE(vbm({"registervm", settings}).err.find(code_in_parens(NS_ERROR_FAILURE)),
              std::string::npos);
}

TEST_F(SimCommands, GuestOsTypesAreVirtualBoxsOwnInAnyCase) {
    for (const char* type : {"Linux26", "linux26_64", "Ubuntu_64", "Windows10_64", "Other"}) {
        std::string name = std::string("vm_") + type;
        SIM_RESULT r = vbm({"createvm", "--name", name, "--basefolder", sim.slot(), "--ostype",
                            type, "--register"});
        EXPECT_EQ(r.status, 0) << type << r.all();
    }
    // The type was given in lower case, yet the machine reports the full description of the 64-bit
    // Linux type, so the stored type does not depend on how it was typed.
    EXPECT_EQ(sim_value(info("vm_linux26_64"), "ostype"), "Linux 2.6 / 3.x / 4.x / 5.x (64-bit)");
}

// A machine whose settings file is gone is listed as inaccessible, found by
// its UUID only, and a new machine of its name is made and found as usual.
TEST_F(SimCommands, MachineWithoutItsSettingsFileIsInaccessible) {
    sim.create_machine("vm");
    std::string uuid = uuid_of("vm");
    // The assertion also proves that the settings file was at this path. Had the removal failed,
    // the machine would still be accessible and the checks below would mean nothing.
    ASSERT_EQ(std::remove((sim.slot() + "/vm/vm.vbox").c_str()), 0);
    EXPECT_TRUE(has_line(vbm({"list", "vms"}).out, "\"<inaccessible>\" {" + uuid + "}"));
    SIM_RESULT by_name = vbm({"showvminfo", "vm", "--machinereadable"});
    EXPECT_EQ(by_name.status, 1);
    EXPECT_NE(by_name.err.find("Could not find a registered machine named 'vm'"), std::string::npos)
        << by_name.all();
    EXPECT_EQ(info(uuid), "name=\"<inaccessible>\"\nUUID=\"" + uuid + "\"\n");
    EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "64"}).status, 1);

    // A different base folder keeps the new machine's files apart from the old slot, while the old
    // entry is still registered under its UUID.
    std::string fresh = sim.root() + "/other-slot";
    ASSERT_EQ(vbm({"createvm", "--name", "vm", "--basefolder", fresh, "--ostype", "Linux26",
                   "--register"})
                  .status,
              0);
    std::string fresh_uuid = uuid_of("vm");
    EXPECT_NE(fresh_uuid, uuid);
    // The same command failed a few lines up, when only the inaccessible entry existed. Now the
    // name leads to the new machine.
    EXPECT_EQ(vbm({"modifyvm", "vm", "--memory", "64"}).status, 0);
    // Unregistering by UUID must drop only the inaccessible entry. The last check confirms that
    // the name still belongs to the new machine.
    EXPECT_EQ(vbm({"unregistervm", uuid}).status, 0);
    EXPECT_FALSE(has_line(vbm({"list", "vms"}).out, "\"<inaccessible>\" {" + uuid + "}"));
    EXPECT_EQ(uuid_of("vm"), fresh_uuid);
}

TEST_F(SimCommands, OutputFollowsTheReportedRelease) {
    sim.create_machine("vm");
    // One machine is reported under three releases. The comma in "component VirtualBox," is
    // needed, since without it the text would also match VirtualBoxWrap and the 4.3 row would
    // prove nothing.
    struct Case {
        const char* version;
        bool encryption_line;
        const char* component;
    } cases[] = {
        {"7.0.14r161095", true, "component VirtualBoxWrap"},
        {"6.1.50r161033", false, "component VirtualBoxWrap"},
        {"4.3.12r93733", false, "component VirtualBox,"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        sim.set_faults(std::string("version ") + cases[i].version + "\n");
        std::string text = info("vm");
        EXPECT_EQ(text.find("\nEncryption:     disabled\n") != std::string::npos,
                  cases[i].encryption_line)
            << i;
        EXPECT_NE(text.find("\nVMState=\"poweroff\"\n"), std::string::npos) << i;
        EXPECT_NE(vbm({"showvminfo", "x"}).err.find(cases[i].component), std::string::npos) << i;
    }
    // For 4.2.0 the option is --sataportcount, and --portcount is a usage error. The refused call
    // must not create the controller, or the second call with the same name could not succeed.
    sim.set_faults("version 4.2.0\n");
    EXPECT_EQ(
        vbm({"storagectl", "vm", "--name", "SATA", "--add", "sata", "--portcount", "3"}).status, 2);
    EXPECT_EQ(
        vbm({"storagectl", "vm", "--name", "SATA", "--add", "sata", "--sataportcount", "3"}).status,
        0);
    EXPECT_NE(
        vbm({"showhdinfo", sim.slot() + "/vm_image.vdi"}).out.find("\nLogical size:         "),
        std::string::npos);
    sim.set_faults("version 4.1.44r104028\n");
    EXPECT_EQ(vbm({"bandwidthctl", "vm", "list"}).status, 2);
}

TEST_F(SimCommands, NamesAndPathsAreDataNotCommands) {
    // Three names hold shell syntax that would create a file called pwned if a shell ever expanded
    // it. The last holds parent-directory steps and a pipe, to test how a name becomes a path.
    const std::string names[] = {"x\"; touch pwned; echo \"", "$(touch pwned)", "`touch pwned`",
                                 "a/../../b|c"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const std::string& name = names[i];
        SIM_RESULT created =
            vbm({"createvm", "--name", name, "--basefolder", sim.slot(), "--register"});
        ASSERT_EQ(created.status, 0) << i << created.all();
        EXPECT_EQ(vbm({"modifyvm", name, "--description", "$(touch pwned) ; rm -rf /"}).status, 0)
            << i;
        std::string text = info(name);
        EXPECT_NE(text.find("VMState=\"poweroff\""), std::string::npos) << i << text;
        std::string cfg = sim_value(text, "CfgFile");
        // The settings file must lie under the slot, compared up to and including the slash so
        // that a sibling directory whose name merely starts the same does not pass.
        EXPECT_EQ(cfg.compare(0, sim.slot().size() + 1, sim.slot() + "/"), 0) << i << cfg;
        EXPECT_EQ(cfg.find("/../"), std::string::npos) << i << cfg;
    }
    // The backslash keeps the shell from expanding the name, so VBoxManage receives the literal
    // text $(touch pwned) and must find the machine made from the second name.
    SIM_RESULT shell =
        sim.run_shell("VBoxManage -q showvminfo \"\\$(touch pwned)\" --machinereadable 2>&1");
    EXPECT_NE(shell.out.find("name=\"$(touch pwned)\""), std::string::npos) << shell.all();
    // These come last so that they cover every call above, both the direct ones and the one
    // through the shell.
    EXPECT_FALSE(sim.exists("slot/pwned"));
    EXPECT_FALSE(sim.exists("home/pwned"));
}

TEST_F(SimCommands, ConcurrentCallsOnOneHomeAreSerialised) {
    const int kMachines = 8;
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, and each thread writes only its own
    // element, so no lock is needed. The -1 would show up as a failure if a slot were never
    // written.
    std::vector<int> statuses(kMachines, -1);
    for (int i = 0; i < kMachines; ++i) {
        // The index is captured by value because the loop goes on changing its own copy.
        // Everything else is captured by reference, which holds because all threads are joined
        // before the locals go away.
        threads.emplace_back([&, i] {
            std::string name = "vm" + std::to_string(i);
            statuses[i] =
                vbm({"createvm", "--name", name, "--basefolder", sim.slot(), "--register"}).status;
            // The second command runs only if the first worked, so the stored status is that of
            // the first call to fail.
            if (statuses[i] == 0) statuses[i] = vbm({"modifyvm", name, "--cpus", "2"}).status;
        });
    }
    for (std::thread& t : threads) t.join();
    // All eight names must be listed. If two calls had read the shared registry and written it
    // back over each other, a machine would be missing here even though its own commands returned
    // 0.
    std::string listed = vbm({"list", "vms"}).out;
    for (int i = 0; i < kMachines; ++i) {
        EXPECT_EQ(statuses[i], 0) << i;
        EXPECT_NE(listed.find("\"vm" + std::to_string(i) + "\" {"), std::string::npos)
            << i << listed;
    }
}

}  // namespace
