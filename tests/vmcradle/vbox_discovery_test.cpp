// Finding VirtualBox: home directory, version text and comparisons, the
// guest-additions image, the extension pack and the host-information check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/app_init_data.h"
#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/result_code_text.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_state_paths.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char VERSION[] = "VBoxManage -q --version ";
const char PROPERTIES[] = "VBoxManage -q list systemproperties";
const char GUEST_ADDITIONS_LINE[] =
    "Default Guest Additions ISO:     /usr/share/virtualbox/VBoxGuestAdditions.iso\n";

class DiscoveryTest : public VboxFakeRunnerTest {
protected:
    // The home directory test overwrites aid, HOME and VBOX_USER_HOME, and initialize() can itself
    // export VBOX_USER_HOME. Without these members that state would leak into later tests of the
    // same process.
    SAVED_INIT_DATA saved_aid;
    SAVED_ENV_VAR saved_home{"HOME"}, saved_vbox_home{"VBOX_USER_HOME"};
};

TEST_F(DiscoveryTest, HomeDirectoryFollowsEnvironmentAndSandbox) {
    const std::string project = slot.slot() + "/project";
    // The ".." resolves only while the project directory exists, which is why that directory is
    // made first. The expected home is compared as this exact text, not as a tidied path.
    const std::string beside_project = project + "/../virtualbox";
    const struct {
        const char* vbox_user_home;
        const char* home;
        bool sandbox;
        // Outside the sandbox VBOX_USER_HOME wins, then HOME with "/.VirtualBox" added. The
        // sandbox overrides both variables, and with neither set the directory beside the project
        // is used even outside the sandbox.
        std::string expected_home;
        bool exported;
    } cases[] = {
        {"/opt/vbox-home", "/home/u", false, "/opt/vbox-home", false},
        {nullptr, "/home/u", false, "/home/u/.VirtualBox", false},
        {"/opt/vbox-home", "/home/u", true, beside_project, true},
        {nullptr, nullptr, false, beside_project, true},
    };
    ::mkdir(project.c_str(), 0755);
    runner.on(VERSION, "4.3.12r93733\n");
    runner.on(PROPERTIES, GUEST_ADDITIONS_LINE);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ::rmdir(beside_project.c_str());
        // A null value has to leave the variable unset: case 1 would otherwise still see case 0's
        // "/opt/vbox-home", and case 3 the path exported in case 2.
        set_env_var("VBOX_USER_HOME", cases[i].vbox_user_home);
        set_env_var("HOME", cases[i].home);
        aid.using_sandbox = cases[i].sandbox;
        snprintf(aid.project_dir, sizeof(aid.project_dir), "%s", project.c_str());
        ASSERT_EQ(0, vm.initialize()) << "case " << i;
        EXPECT_EQ(cases[i].expected_home, vm.vbox_home_dir()) << "case " << i;
        const char* exported = getenv("VBOX_USER_HOME");
        if (cases[i].exported) {
            // The pointer is tested first because comparing a std::string with a null pointer is
            // undefined.
            EXPECT_TRUE(exported && cases[i].expected_home == exported) << "case " << i;
            struct stat info;
            // The directory was removed at the start of this pass, so finding it here shows that
            // initialize() made it.
            EXPECT_EQ(0, ::stat(beside_project.c_str(), &info)) << "case " << i;
        } else if (cases[i].vbox_user_home) {
            EXPECT_STREQ(cases[i].vbox_user_home, exported) << "case " << i;
        } else {
            // Falling back to HOME changes the result of vbox_home_dir() but must not export the
            // variable.
            EXPECT_EQ(nullptr, exported) << "case " << i;
        }
        EXPECT_EQ("", vm.vbox_install_dir()) << "case " << i;
    }
}

TEST_F(DiscoveryTest, InitializeStopsAtTheFirstFailure) {
    runner.on(VERSION, "VBoxManage: error: no service " + code_in_parens(NS_ERROR_FAILURE) + "\n");
    CaptureStderr();
    EXPECT_EQ(NS_ERROR_FAILURE, vm.initialize());
    // The log prints the code as a signed 32-bit number: 0x80004005 is 2147500037, and less
    // 4294967296 that is -2147467259.
    EXPECT_THAT(GetCapturedStderr(), HasSubstr(" Error in version check for VM: -2147467259\n"));
    // The version check comes first, and its failure must keep the properties from being queried
    // at all.
    EXPECT_EQ(0, runner.count(PROPERTIES));

    VBOX_VM no_additions;
    no_additions.set_command_runner(runner);
    runner.on(VERSION, "5.2.44r139111\n");
    runner.on(PROPERTIES, "API version:                     5_2\n");
    EXPECT_EQ(ERR_NOT_FOUND, no_additions.initialize());
    // The version is stored before the guest additions are looked up, so it stays readable
    // although initialize() failed.
    EXPECT_EQ("5.2.44r139111", no_additions.vbox_version());
}

TEST_F(DiscoveryTest, VersionTextIsCleanedAndCompared) {
    runner.on(VERSION, "4.3.12r93733\n");
    std::string version = "old";
    ASSERT_EQ(0, vm.get_version_information(version));
    EXPECT_EQ("4.3.12r93733", version);

    // Both characters of a "\r\n" ending are removed, while the distribution's suffix inside the
    // version text is kept.
    runner.on(VERSION, "6.1.38_Ubuntur153438\r\n");
    ASSERT_EQ(0, vm.get_version_information(version));
    EXPECT_EQ("6.1.38_Ubuntur153438", version);

    const struct {
        const char* version;
        int major, minor, release;
        // True when the installed version is strictly newer than the three numbers, so 4.3.12
        // against 4.3.12 is false. Parts compare as numbers from the left: 4.10.0 beats 4.9.0, and
        // 7.0.14 beats 4.9.99 on the major number alone. Text that does not start with three
        // dotted numbers is never newer, hence false for "4r1" against 3.0.0.
        bool newer;
    } cases[] = {
        {"4.3.12r93733", 4, 3, 0, true},
        {"4.3.12r93733", 4, 3, 12, false},
        {"4.3.12r93733", 4, 2, 0, true},
        {"4.3.12r93733", 5, 0, 0, false},
        {"4.3.0r93012", 4, 3, 0, false},
        {"4.2.1r90000", 4, 2, 0, true},
        {"7.0.14r161095", 4, 9, 99, true},
        {"4.10.0r1", 4, 9, 0, true},
        {"4r1", 3, 0, 0, false},
        {"", 0, 0, 0, false},
        {"version 4.3.12", 1, 0, 0, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ASSERT_EQ(0, discover_virtualbox(vm, runner, cases[i].version)) << "case " << i;
        EXPECT_EQ(cases[i].newer,
                  vm.is_virtualbox_version_newer(cases[i].major, cases[i].minor, cases[i].release))
            << "case " << i;
    }
}

TEST_F(DiscoveryTest, GuestAdditionsPathIsReadFromItsLine) {
    const struct {
        const char* output;
        int expected_result;
        // Blanks around the path are dropped but those inside it stay, and the last line needs no
        // newline. A label with nothing after it empties the caller's string, whereas a missing
        // label leaves it as it was; both return ERR_NOT_FOUND.
        const char* expected_path;
    } cases[] = {
        {"Autostart database path:\nDefault Guest Additions ISO:     /a/b.iso\nLogging Level:  all\n",
         0, "/a/b.iso"},
        {"Autostart database path:\nDefault Guest Additions ISO:  /x/Guest Additions.iso  ", 0,
         "/x/Guest Additions.iso"},
        {"Default Guest Additions ISO:     \nLogging Level: all\n", ERR_NOT_FOUND, ""},
        {"API version: 4_1\n", ERR_NOT_FOUND, "unchanged"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        runner.on(PROPERTIES, cases[i].output);
        std::string path = "unchanged";
        EXPECT_EQ(cases[i].expected_result, vm.get_guest_additions(path)) << "case " << i;
        EXPECT_EQ(cases[i].expected_path, path) << "case " << i;
    }
}

// The pack's name and the VBoxVRDP module must both appear. The last case has both and is still
// refused, because a result code in the output outranks the markers.
TEST_F(DiscoveryTest, ExtensionPackNeedsBothMarkers) {
    const char EXTPACKS[] = "VBoxManage -q list extpacks";
    const struct {
        std::string output;
        bool installed;
    } cases[] = {
        {"Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\n"
         "VRDE Module:  VBoxVRDP\n",
         true},
        {"Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\n"
         "VRDE Module:\n",
         false},
        {"Extension Packs: 0\n", false},
        {"Oracle VM VirtualBox Extension Pack VBoxVRDP " + code_in_parens(NS_ERROR_FAILURE) + "\n",
         false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        runner.on(EXTPACKS, cases[i].output);
        CaptureStderr();
        EXPECT_EQ(cases[i].installed, vm.is_extpack_installed()) << "case " << i;
        // A missing pack is an ordinary answer, so nothing may be logged, even when the command
        // itself reports an error.
        EXPECT_EQ("", GetCapturedStderr()) << "case " << i;
    }
}

TEST_F(DiscoveryTest, SystemReadinessFromHostInformation) {
    const char HOSTINFO[] = "VBoxManage -q list hostinfo ";
    const char GOOD[] = "Host Information:\n\nProcessor online count: 8\nProcessor count: 8\n";
    // This is not a substring of OOM, since the newline follows "failed." directly. A case that
    // lists both therefore needs two separate log lines.
    const char COMM[] = " WARNING: Communication with VM Hypervisor failed.\n";
    const char OOM[] =
        " WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n";
    const char DRV1[] = " WARNING: The vboxdrv kernel module is not loaded.\n";
    const char DRV2[] = " WARNING: Please update/recompile VirtualBox kernel drivers.\n";
    const struct {
        std::string output;
        bool ready;
        const char* message;
        // Lines that must appear in the log. Empty output asks for the out-of-memory hint as well
        // as the plain warning, though the caller's message carries just the plain text; output
        // without a processor count asks for the plain warning alone.
        std::vector<const char*> logged;
    } cases[] = {
        {GOOD, true, "unchanged", {}},
        {"", false, "Communication with VM Hypervisor failed.", {OOM, COMM}},
        {"Host Information:\n\nMemory size: 100 MByte\n",
         false,
         "Communication with VM Hypervisor failed.",
         {COMM}},
        {std::string(
             "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n") +
             GOOD,
         false,
         "Please update/recompile VirtualBox kernel drivers.",
         {DRV1, DRV2}},
        {std::string(GOOD) + "VBoxManage: error: failed " + code_in_parens(NS_ERROR_FAILURE) + "\n",
         false,
         "unchanged",
         {}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        runner.on(HOSTINFO, cases[i].output);
        std::string message = "unchanged";
        CaptureStderr();
        EXPECT_EQ(cases[i].ready, vm.is_system_ready(message)) << "case " << i;
        std::string log = GetCapturedStderr();
        EXPECT_EQ(cases[i].message, message) << "case " << i;
        for (const char* line : cases[i].logged) EXPECT_THAT(log, HasSubstr(line)) << "case " << i;
        // Covers the ready host and the command that failed with a result code. The latter is not
        // ready, yet leaves the message alone and gives no warning.
        if (cases[i].logged.empty()) {
            EXPECT_THAT(log, Not(HasSubstr("WARNING"))) << "case " << i;
        }
    }
}

TEST_F(DiscoveryTest, SlotDirectoryIsTheCurrentDirectoryEvenWhenLong) {
    std::string dir;
    EXPECT_TRUE(vm.get_slot_directory(dir));
    EXPECT_EQ(slot.slot(), dir);

    std::string deep = slot.slot();
    for (int i = 0; i < 6; ++i) {
        // Six levels of 61 characters add 366 to the path, so a 256-byte buffer would not hold it,
        // while each single name stays short enough for the file system.
        deep += "/" + std::string(60, 'a' + i);
        ASSERT_EQ(0, ::mkdir(deep.c_str(), 0755));
    }
    ASSERT_EQ(0, chdir(deep.c_str()));
    EXPECT_TRUE(vm.get_slot_directory(dir));
    EXPECT_EQ(deep, dir);
}

}  // namespace

namespace {

// Against the VirtualBox stand-in, with its settings in the control file.
class DiscoverySimTest : public testing::Test {
protected:
    void SetUp() override {
        if (!env.sim_available()) GTEST_SKIP() << "VirtualBox stand-in not built";
        // With the sandbox on, the home would be taken from beside the project instead of from the
        // environment.
        aid.using_sandbox = false;
    }

    VBOX_SIM_ENV env;
    FAKE_CLOCK clock;
    // Must follow clock, which it refers to: members are destroyed in reverse order, so the clock
    // outlives its use here.
    SCOPED_CLOCK scoped_clock{clock};
    SAVED_INIT_DATA saved_aid;
};

TEST_F(DiscoverySimTest, InitializeReadsVersionAndGuestAdditions) {
    env.set_faults("version 4.3.12r93733\n");
    VBOX_VM vm;
    CaptureStderr();
    ASSERT_EQ(0, vm.initialize()) << GetCapturedStderr();
    // The message after ASSERT_EQ is evaluated only on failure, so on success the capture is still
    // open and has to be ended here.
    GetCapturedStderr();
    EXPECT_EQ(env.vbox_home(), vm.vbox_home_dir());
    EXPECT_EQ("4.3.12r93733", vm.vbox_version());
    EXPECT_FALSE(vm.guest_additions_iso().empty());
    // A position of 0 means that the image's path begins with the VirtualBox home.
    EXPECT_EQ(vm.guest_additions_iso().find(env.vbox_home()), 0u) << vm.guest_additions_iso();
    EXPECT_TRUE(vm.is_virtualbox_version_newer(4, 3, 0));
    EXPECT_FALSE(vm.is_virtualbox_version_newer(4, 3, 12));
    std::string message;
    EXPECT_TRUE(vm.is_system_ready(message));
    EXPECT_TRUE(vm.is_extpack_installed());
}

TEST_F(DiscoverySimTest, UnusableConfigurationsAreRefused) {
    const struct {
        const char* faults;
        int initialize_result;
        bool ready;
        const char* message;
        bool extpack;
    } cases[] = {
        {"no-guest-additions\n", ERR_NOT_FOUND, true, "", true},
        {"hostinfo-no-processor-count\n", 0, false, "Communication with VM Hypervisor failed.",
         true},
        {"vboxdrv-warning\n", 0, false, "Please update/recompile VirtualBox kernel drivers.", true},
        {"no-extpack\n", 0, true, "", false},
        {"fail version always no-service\n", CO_E_SERVER_EXEC_FAILURE, true, "", true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Each call has to replace the earlier settings: case 3 expects a ready host right after
        // the driver warning of case 2.
        env.set_faults(cases[i].faults);
        VBOX_VM vm;
        std::string message;
        CaptureStderr();
        EXPECT_EQ(cases[i].initialize_result, vm.initialize()) << "case " << i;
        // Asked even when initialize() failed, because the readiness and extension pack checks do
        // not depend on its success. In the last case just the version command fails, and both
        // still answer yes.
        EXPECT_EQ(cases[i].ready, vm.is_system_ready(message)) << "case " << i;
        EXPECT_EQ(cases[i].extpack, vm.is_extpack_installed()) << "case " << i;
        GetCapturedStderr();
        EXPECT_EQ(cases[i].message, message) << "case " << i;
    }
}

}  // namespace
