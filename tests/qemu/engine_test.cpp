// The QEMU engine's parts that need no QEMU: pcap byte counts, QMP message
// and state mapping, the command line a machine's settings give, and which
// machines keep their memory.
#include <gtest/gtest.h>

#include <string>

#include "tools/qemu/memory_state.h"
#include "tools/qemu/pcap_count.h"
#include "tools/qemu/qemu_engine.h"
#include "tools/qemu/qemu_command.h"
#include "tools/qemu/qemu_state.h"
#include "tools/qemu/qmp_client.h"

namespace {

using vboxqemu::Json;

// Emits the lowest byte first, so 0xa1b2c3d4 becomes the bytes d4 c3 b2 a1, as in a little-endian
// pcap file.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// The header is 4 + 16 + 4 = 24 bytes long, the fixed size that comes before the first record. The
// final 1 is the link type for Ethernet.
std::string pcap_header() { return u32(0xa1b2c3d4) + std::string(16, '\0') + u32(1); }

// A record as filter-dump writes it with maxlen=1: a byte kept of `length`.
std::string pcap_record(uint32_t length) { return u32(0) + u32(0) + u32(1) + u32(length) + "x"; }

// Offset and byte total carry over from call to call, while the data is passed again from its
// start each time. The header and two 17-byte records bring the offset to 24 + 17 + 17 = 58, and
// the completed third record brings it to 75, the size of the whole text.
TEST(QemuPcap, SumsOriginalLengthsAndWaitsForPartialRecords) {
    std::string data = pcap_header() + pcap_record(1514) + pcap_record(60);
    long long offset = 0, bytes = 0;
    bool swapped = false;
    ASSERT_TRUE(vboxqemu::count_pcap_records(data, offset, bytes, swapped));
    // 1514 + 60: the sum uses each record's original length, not the single byte that was kept of
    // it.
    EXPECT_EQ(1574, bytes);
    // Ten bytes end inside the 16-byte record header, before the original length at bytes 12 to 15
    // has arrived.
    std::string partial = data + pcap_record(42).substr(0, 10);
    ASSERT_TRUE(vboxqemu::count_pcap_records(partial, offset, bytes, swapped));
    EXPECT_EQ(1574, bytes) << "a record still being written is not counted";
    std::string whole = data + pcap_record(42);
    ASSERT_TRUE(vboxqemu::count_pcap_records(whole, offset, bytes, swapped));
    EXPECT_EQ(1616, bytes);
    EXPECT_EQ(static_cast<long long>(whole.size()), offset);
}

TEST(QemuPcap, RefusesAFileThatIsNoPcap) {
    long long offset = 0, bytes = 0;
    bool swapped = false;
    // Forty bytes are more than a full header, so the refusal comes from the content and not from
    // a short read.
    EXPECT_FALSE(vboxqemu::count_pcap_records(std::string(40, 'z'), offset, bytes, swapped));
    EXPECT_EQ(0, bytes);
}

TEST(QemuQmp, ClassifiesMessagesAndSplitsLines) {
    EXPECT_EQ(vboxqemu::QmpMessageKind::kReturn, vboxqemu::classify_qmp_message(Json::parse(R"({"return": {}})")));
    EXPECT_EQ(vboxqemu::QmpMessageKind::kError,
              vboxqemu::classify_qmp_message(Json::parse(R"({"error": {"class": "GenericError", "desc": "x"}})")));
    EXPECT_EQ(vboxqemu::QmpMessageKind::kGreeting, vboxqemu::classify_qmp_message(Json::parse(R"({"QMP": {}})")));
    // Valid JSON that is not an object has no keys to classify by.
    EXPECT_EQ(vboxqemu::QmpMessageKind::kInvalid, vboxqemu::classify_qmp_message(Json::parse("[1]")));
    vboxqemu::LineBuffer buffer;
    std::string line;
    // The 12 bytes are one full line of 8, newline included, and the first 4 bytes of the next.
    buffer.append("{\"a\":1}\n{\"b\"", 12);
    ASSERT_TRUE(buffer.next_line(line));
    EXPECT_EQ("{\"a\":1}", line);
    // The unfinished half stays in the buffer, and the next append completes it. Lines come out
    // without their newline.
    EXPECT_FALSE(buffer.next_line(line));
    buffer.append(":2}\n", 4);
    ASSERT_TRUE(buffer.next_line(line));
    EXPECT_EQ("{\"b\":2}", line);
}

TEST(QemuState, StatusesAndEventsAsMachineStates) {
    struct Row {
        const char* status;
        const char* state;
    };
    // Several statuses may share one state, as both kinds of guest failure do here. "shutdown"
    // yields an empty string, so callers must be ready for a status without a state.
    const Row rows[] = {{"running", "running"},        {"paused", "paused"},
                        {"prelaunch", "starting"},     {"restore-vm", "restoring"},
                        {"save-vm", "saving"},         {"guest-panicked", "gurumeditation"},
                        {"internal-error", "gurumeditation"}, {"shutdown", ""}};
    for (const Row& row : rows) EXPECT_EQ(row.state, vboxqemu::machine_state_of_status(row.status)) << row.status;
    using vboxqemu::QemuEvent;
    // Both SHUTDOWN events have the same name, so only their data can tell a guest's own shutdown
    // from one the host asked for.
    EXPECT_EQ(QemuEvent::kGuestShutdown,
              vboxqemu::classify_event(Json::parse(R"({"event":"SHUTDOWN","data":{"guest":true,"reason":"guest-shutdown"}})")));
    EXPECT_EQ(QemuEvent::kHostShutdown,
              vboxqemu::classify_event(Json::parse(R"({"event":"SHUTDOWN","data":{"guest":false,"reason":"host-qmp-quit"}})")));
    // This event comes without a "data" member, which classification has to accept.
    EXPECT_EQ(QemuEvent::kPanicked, vboxqemu::classify_event(Json::parse(R"({"event":"GUEST_PANICKED"})")));
    EXPECT_EQ("poweroff", vboxqemu::final_state_after_exit(true));
    EXPECT_EQ("aborted", vboxqemu::final_state_after_exit(false));
}

// Options such as -drive and -device occur several times, so every neighbouring pair is tried and
// not just the first match of the option.
bool has_pair(const std::vector<std::string>& args, const std::string& option, const std::string& value) {
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option && args[i + 1] == value) return true;
    }
    return false;
}

TEST(QemuCommand, MachineSettingsAsDevices) {
    vboxsim::MachineConfig m;
    // A comma separates suboptions on QEMU's command line, so one inside a value must be doubled.
    // The machine name and the floppy path both contain one to check this.
    m.name = "job, one";
    m.settings_file = "/vms/job/job.vbox";
    m.settings["memory"] = "256";
    m.settings["vrde"] = "on";
    // VNC display numbers count from port 5900, so 5905 becomes display 5.
    m.settings["vrdeport"] = "5905";
    m.controllers.push_back({"SATA", "SATA", "IntelAhci", 1, true, true});
    m.controllers.push_back({"Floppy", "Floppy", "I82078", 1, true, true});
    // The drive does not open this image path: it names a qcow2 file in "Snapshots" beside the
    // settings file, called after the medium's id 1111.
    m.attachments.push_back({"SATA", 0, 0, "hdd", "1111", "/slot/vm_image.vdi"});
    m.attachments.push_back({"Floppy", 0, 0, "fdd", "2222", "/slot/floppy,a.img"});
    m.shared_folders.push_back({"shared", "/slot/shared", false, true});
    // The empty guest address leaves nothing between the dash and ":80" in the hostfwd rule.
    m.nat_rules.push_back({1, "rule", "tcp", "127.0.0.1", 8080, "", 80});
    vboxqemu::RunFiles files = vboxqemu::run_files("/home", "uuid");
    std::vector<std::string> args = vboxqemu::qemu_arguments(m, files, vboxqemu::QemuLaunchOptions());
    EXPECT_TRUE(has_pair(args, "-name", "job,, one"));
    EXPECT_TRUE(has_pair(args, "-m", "256"));
    EXPECT_TRUE(has_pair(args, "-accel", "tcg"));
    EXPECT_TRUE(has_pair(args, "-vnc", "127.0.0.1:5"));
    EXPECT_TRUE(has_pair(args, "-drive", "id=hd0,node-name=node-hd0,if=none,format=qcow2,file=/vms/job/Snapshots/{1111}.qcow2"));
    EXPECT_TRUE(has_pair(args, "-device", "ide-hd,drive=hd0,bus=ahci0.0"));
    EXPECT_TRUE(has_pair(args, "-drive", "if=floppy,index=0,format=raw,file.locking=off,file=/slot/floppy,,a.img"));
    EXPECT_TRUE(has_pair(args, "-device", "virtio-9p-pci,fsdev=fs0,mount_tag=shared"));
    EXPECT_TRUE(has_pair(args, "-netdev", "user,id=n0,hostfwd=tcp:127.0.0.1:8080-:80"));
    EXPECT_TRUE(has_pair(args, "-device", "e1000,netdev=n0,id=nic0"));
    EXPECT_EQ(-1, vboxqemu::vnc_display_for_port(3389)) << "VNC listens from port 5900 up only";
}

// Memory is kept only where no device keeps QEMU from saving it, and a
// machine needs a disk to hold it.
TEST(QemuMemoryState, MachinesThatKeepMemory) {
    vboxsim::MachineConfig plain;
    plain.attachments.push_back({"SATA", 0, 0, "hdd", "1111", "/slot/vm_image.vdi"});
    plain.attachments.push_back({"Floppy", 0, 0, "fdd", "", ""});
    // Each variant starts as a copy of the plain machine and differs in one thing, so a changed
    // answer has one possible cause.
    vboxsim::MachineConfig shared = plain;
    shared.shared_folders.push_back({"shared", "/slot/shared", false, true});
    vboxsim::MachineConfig floppy = plain;
    // Replaces the empty floppy drive, which must therefore stay the last attachment pushed;
    // otherwise the disk would be overwritten.
    floppy.attachments.back() = {"Floppy", 0, 0, "fdd", "2222", "/slot/floppy.img"};
    vboxsim::MachineConfig diskless;
    struct Row {
        const char* what;
        // A reference, so the machines must outlive the rows.
        const vboxsim::MachineConfig& machine;
        bool keeps;
    } rows[] = {{"disk, empty floppy drive", plain, true},
                {"shared folder", shared, false},
                {"floppy image", floppy, false},
                {"no disk", diskless, false}};
    for (const Row& row : rows) EXPECT_EQ(row.keeps, vboxqemu::machine_keeps_memory(row.machine)) << row.what;
    // The test creates none of these images, so the format has to follow from the path alone.
    EXPECT_TRUE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/vm_image.vdi")));
    EXPECT_TRUE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.vmdk")));
    EXPECT_FALSE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.img")));
    EXPECT_FALSE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.qcow2")));
}

}  // namespace
