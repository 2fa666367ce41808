// What the guest and the client receive once the machine is online: the
// floppy content in both forms, the web-graphics and remote-desktop
// addresses and the remote-desktop file.
#include "vmcradle/guest_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/app_init_data.h"
#include "api/reporting.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/vbox_fake_runner.h"
#include "tests/support/vbox_state_paths.h"
#include "vmcradle/floppyio.h"
#include "vmcradle/vbox.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Plays both ends of the floppy channel. open_channel() has to come first, as it creates the
// machine and with it the image; a test then calls set_floppy_image() and looks through
// guest_reads() at what a guest would find. The machine is built on config and sees changes made
// to it later, so tests set options after construction.
class GuestDataTest : public RuntimeTest {
protected:
    // What the guest finds in the floppy image, or nullopt when no data
    // waits for it.
    std::optional<std::string> guest_reads() {
        // A send sets the control byte of the guest's input area.
        std::optional<std::string> image = slot_.read_if_present("vm_floppy.img");
        // The size is compared before the control byte is indexed, so a missing or short image
        // counts as no data and is not read out of range.
        if (!image || image->size() != FloppyIO::IMAGE_SIZE ||
            (*image)[FloppyIO::IMAGE_SIZE - 2] != 1) {
            return std::nullopt;
        }
        // F_KEEP_CONTENTS preserves the waiting message on opening. Receiving resets the control
        // byte, so a second call for the same message returns nullopt.
        FloppyIO guest("vm_floppy.img", F_GUEST_SIDE | F_NOCREATE | F_KEEP_CONTENTS);
        std::string text;
        if (guest.receive(&text) < 0) return std::nullopt;
        return text;
    }
    // The floppy channel as the machine's creation makes it.
    void open_channel() {
        // These options have to be in place before create_vm(), which makes the channel from them.
        config.enable_floppyio = true;
        config.job_vm_name = "ganto_test";
        config.floppy_image_name = "vm_floppy.img";
        vm.set_command_runner(runner);
        // Captures what the creation logs and drops it, so it does not mix with the output a test
        // captures later.
        CaptureStderr();
        EXPECT_EQ(0, vm.create_vm());
        GetCapturedStderr();
        ASSERT_TRUE(vm.floppy_channel() && vm.floppy_channel()->ready());
    }

    APP_INIT_DATA aid;
    VBOX_FAKE_RUNNER runner;
    VBOX_JOB_CONFIG config;
    // Built from config, so it must stay declared after it.
    VBOX_VM vm{config};
};

TEST_F(GuestDataTest, IdentityLinesCarryTheUserAndHostAsStored) {
    const struct {
        const char* user;
        double user_credit, host_credit;
        // Credits are printed so that they read back as the same double: 0.1 needs 17 significant
        // digits, while 1e6 appears as plain digits without an exponent. The user name with & and
        // < goes out unescaped, since these lines are not XML.
        const char* credit_lines;
    } cases[] = {
        {"alice", 0, 1e6, "GANTO_USER_TOTAL_CREDIT=0\nGANTO_HOST_TOTAL_CREDIT=1000000\n"},
        {"b&o <x>", 1234.5, 0.1,
         "GANTO_USER_TOTAL_CREDIT=1234.5\nGANTO_HOST_TOTAL_CREDIT=0.10000000000000001\n"},
    };
    const std::string authenticator(32, 'k');
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        strcpy(aid.user_name, cases[i].user);
        strcpy(aid.authenticator, authenticator.c_str());
        aid.userid = 7;
        aid.hostid = 12;
        aid.user_total_credit = cases[i].user_credit;
        aid.host_total_credit = cases[i].host_credit;
        // Selects the GANTO_ lines as the floppy's content; without this flag the tests below get
        // init_data.xml instead.
        config.enable_cern_dataformat = true;
        EXPECT_EQ(std::string("GANTO_USERNAME=") + cases[i].user + "\nGANTO_AUTHENTICATOR=" +
                      authenticator + "\nGANTO_USERID=7\nGANTO_HOSTID=12\n" + cases[i].credit_lines,
                  floppy_content(aid, vm))
            << "case " << i;
    }
}

TEST_F(GuestDataTest, InitDataReachesTheGuestCutToTheChannelsArea) {
    // The opening tag is 15 characters long, so the file comes to exactly 20000 bytes.
    const std::string init_data = "<app_init_data>" + std::string(20000 - 15, 'x');
    slot_.write("init_data.xml", init_data);
    open_channel();
    set_floppy_image(aid, vm);
    // The area holds 14335 bytes and one is kept for the NUL, leaving 14334. The fallback text
    // separates no message from an empty one.
    EXPECT_EQ(init_data.substr(0, 14334), guest_reads().value_or("(nothing)"));
}

TEST_F(GuestDataTest, MissingInitDataSendsAnEmptyText) {
    open_channel();
    CaptureStderr();
    set_floppy_image(aid, vm);
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr("can't write init_data.xml to floppy abstration device"));
    // An empty message is still a message: the control byte is set, so the guest gets "" and does
    // not wait on.
    EXPECT_EQ("", guest_reads().value_or("(nothing)"));
}

TEST_F(GuestDataTest, NothingIsSentWithoutTheFloppyChannelEnabled) {
    slot_.write("init_data.xml", "<app_init_data/>");
    open_channel();
    // Turned off only after the channel exists, so the flag alone decides that nothing is sent.
    config.enable_floppyio = false;
    set_floppy_image(aid, vm);
    EXPECT_FALSE(guest_reads());
}

// Adds a client attached to the runtime, so that the addresses the wrapper announces can be read
// back as messages.
class GuestAddressTest : public GuestDataTest {
protected:
    void SetUp() override {
        GuestDataTest::SetUp();
        slot_.write("init_data.xml", runtime_init_data());
        client = std::make_unique<RUNTIME_TEST_CLIENT>();
        ASSERT_EQ(0, start(runtime_wrapper_options()));
    }
    // The next address message the client receives.
    std::optional<std::string> client_receives() {
        // Messages are queued first and reach the client's segment only when sent, so this must
        // precede the take. A nullopt then means that nothing was announced.
        send_queued_messages();
        return client->take(client->segment().gfx_out);
    }
    std::unique_ptr<RUNTIME_TEST_CLIENT> client;
};

TEST_F(GuestAddressTest, WebGraphicsAddressIsTheFirstRuleOfTheGuestPort) {
    config.pf_guest_port = 80;
    // Ports 8001 and 8002 both lead to guest port 80; the first in the list wins, and 8000 is
    // passed over because it leads to 22.
    config.port_forwards = {{8000, 22, false}, {8001, 80, false}, {8002, 80, true}};
    (void)vm.set_web_graphics_url();
    EXPECT_EQ("<web_graphics_url>http://localhost:8001</web_graphics_url>",
              client_receives().value_or(""));
}

TEST_F(GuestAddressTest, NoRuleForTheGuestPortReportsNothing) {
    // Guest port 0 means none is configured, so the existing rule for port 22 is not used in its
    // place.
    config.pf_guest_port = 0;
    config.port_forwards = {{8000, 22, false}};
    (void)vm.set_web_graphics_url();
    EXPECT_FALSE(client_receives());
}

// A run that did not create the machine holds only the job description's
// rules; the guest port's host port then comes from the checkpoint.
TEST_F(GuestAddressTest, WebGraphicsAddressOnARunThatDidNotCreateTheMachine) {
    const struct {
        bool network;
        int guest_port, host_port;  // pf_guest_port, pf_host_port from the checkpoint
        std::vector<PORT_FORWARD> rules;
        const char* announced;
    } cases[] = {
        {true, 80, 7001, {}, "<web_graphics_url>http://localhost:7001</web_graphics_url>"},
        {true,
         80,
         7001,
         {{8000, 22, false}},
         "<web_graphics_url>http://localhost:7001</web_graphics_url>"},
        {true,
         80,
         7001,
         {{8001, 80, false}},
         "<web_graphics_url>http://localhost:8001</web_graphics_url>"},
        {true, 80, 0, {}, nullptr},      // no checkpoint: nothing known
        {false, 80, 7001, {}, nullptr},  // no network, no rule was ever added
        {true, 0, 7001, {}, nullptr},
    };
    for (std::size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        VBOX_JOB_CONFIG restarted_config;
        VBOX_VM restarted{restarted_config};
        restarted_config.enable_network = cases[i].network;
        restarted_config.pf_guest_port = cases[i].guest_port;
        // The restored host port serves only as a fallback: with a rule for guest port 80 present,
        // 8001 is announced and not 7001. A restored port of 0 counts as unknown.
        restore_ports_from_checkpoint(restarted, cases[i].host_port, 0);
        restarted_config.port_forwards = cases[i].rules;
        (void)restarted.set_web_graphics_url();
        std::optional<std::string> received = client_receives();
        if (cases[i].announced) {
            EXPECT_EQ(cases[i].announced, received.value_or("<none>")) << "case " << i;
        } else {
            EXPECT_FALSE(received) << "case " << i << ": " << received.value_or("");
        }
    }
}

TEST_F(GuestAddressTest, RemoteDesktopFileAndAddress) {
    // The second number is the remote desktop port; the first, for web graphics, plays no part
    // here.
    restore_ports_from_checkpoint(vm, 0, 5901);
    set_remote_desktop_info(aid, vm);
    EXPECT_EQ("<remote_desktop>\n  <host_port>5901</host_port>\n</remote_desktop>\n",
              slot_.read("vbox_remote_desktop.xml"));
    EXPECT_EQ("<remote_desktop_addr>localhost:5901</remote_desktop_addr>",
              client_receives().value_or(""));
}

TEST_F(GuestAddressTest, NoRemoteDesktopPortProducesNeitherFileNorAddress) {
    // Port 0 stands for no remote desktop, and then even the file is not written.
    restore_ports_from_checkpoint(vm, 0, 0);
    set_remote_desktop_info(aid, vm);
    EXPECT_FALSE(slot_.exists("vbox_remote_desktop.xml"));
    EXPECT_FALSE(client_receives());
}

}  // namespace
