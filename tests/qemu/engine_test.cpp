// The QEMU engine's parts that need no QEMU: pcap byte counts, QMP message
// and state mapping, the QMP client against a scripted peer, the command line
// a machine's settings give, and which machines keep their memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tools/qemu/memory_state.h"
#include "tools/qemu/pcap_count.h"
#include "tools/qemu/qemu_command.h"
#include "tools/qemu/qemu_engine.h"
#include "tools/qemu/qemu_state.h"
#include "tools/qemu/qmp_client.h"

namespace {

using vboxqemu::JSON;

// The bytes go out lowest first whatever the host's own order: 1514, which is 0x5ea, becomes ea 05
// 00 00. The pcap header and records below are built from these fields.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// The file header takes 24 bytes: 4 of magic number, 16 of version, time zone, accuracy and
// snapshot length left at zero, and 4 of link type. Records therefore begin at offset 24.
std::string pcap_header() { return u32(0xa1b2c3d4) + std::string(16, '\0') + u32(1); }

// A record as filter-dump writes it with maxlen=1: a byte kept of `length`.
std::string pcap_record(uint32_t length) { return u32(0) + u32(0) + u32(1) + u32(length) + "x"; }

// Offset and byte count carry over from call to call, while each call is given the file's data
// from its beginning. Every record keeps one byte, so a sum of 1514 + 60 = 1574 can only come from
// the original lengths, not from the bytes kept.
TEST(QemuPcap, SumsOriginalLengthsAndWaitsForPartialRecords) {
    std::string data = pcap_header() + pcap_record(1514) + pcap_record(60);
    long long offset = 0, bytes = 0;
    bool swapped = false;
    ASSERT_TRUE(vboxqemu::count_pcap_records(data, offset, bytes, swapped));
    EXPECT_EQ(1574, bytes);
    // A record is 17 bytes here, 16 of header and 1 of data. Ten bytes end before the original
    // length, which starts at byte 12 of the record.
    std::string partial = data + pcap_record(42).substr(0, 10);
    ASSERT_TRUE(vboxqemu::count_pcap_records(partial, offset, bytes, swapped));
    EXPECT_EQ(1574, bytes) << "a record still being written is not counted";
    // The record just seen in part is now whole. It counts once, 1574 + 42 = 1616, only if the
    // call before left the offset at the record's start. The offset then ends at 24 + 3 * 17 = 75.
    std::string whole = data + pcap_record(42);
    ASSERT_TRUE(vboxqemu::count_pcap_records(whole, offset, bytes, swapped));
    EXPECT_EQ(1616, bytes);
    EXPECT_EQ(static_cast<long long>(whole.size()), offset);
}

TEST(QemuPcap, RefusesAFileThatIsNoPcap) {
    long long offset = 0, bytes = 0;
    bool swapped = false;
    // Forty bytes are more than a file header needs, so it is the wrong magic number that is
    // refused, not a short file.
    EXPECT_FALSE(vboxqemu::count_pcap_records(std::string(40, 'z'), offset, bytes, swapped));
    EXPECT_EQ(0, bytes);
}

TEST(QemuQmp, ClassifiesMessagesAndSplitsLines) {
    EXPECT_EQ(vboxqemu::QMP_MESSAGE_KIND::RETURN,
              vboxqemu::classify_qmp_message(JSON::parse(R"({"return": {}})")));
    EXPECT_EQ(vboxqemu::QMP_MESSAGE_KIND::ERROR,
              vboxqemu::classify_qmp_message(
                  JSON::parse(R"({"error": {"class": "GenericError", "desc": "x"}})")));
    EXPECT_EQ(vboxqemu::QMP_MESSAGE_KIND::GREETING,
              vboxqemu::classify_qmp_message(JSON::parse(R"({"QMP": {}})")));
    EXPECT_EQ(vboxqemu::QMP_MESSAGE_KIND::INVALID,
              vboxqemu::classify_qmp_message(JSON::parse("[1]")));
    vboxqemu::LINE_BUFFER buffer;
    std::string line;
    // The 12 bytes are one whole line of 8, newline included, and the first 4 of the next. That
    // rest has to stay in the buffer when next_line returns false, so that the following append
    // can complete it.
    buffer.append("{\"a\":1}\n{\"b\"", 12);
    ASSERT_TRUE(buffer.next_line(line));
    EXPECT_EQ("{\"a\":1}", line);
    EXPECT_FALSE(buffer.next_line(line));
    buffer.append(":2}\n", 4);
    ASSERT_TRUE(buffer.next_line(line));
    EXPECT_EQ("{\"b\":2}", line);
}

// The QEMU end of a QMP socket, played by the test: it listens at `path`,
// and `script` talks to the one client that connects.
class QMP_PEER {
public:
    // The socket listens before the constructor returns, so a client may connect at once, even if
    // the thread has not reached accept yet. The thread uses this object through its pointer, so
    // the object has to stay in place until the thread is joined.
    QMP_PEER(const std::string& path, std::function<void(QMP_PEER&)> script) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // NUL-terminated. It has to be shorter than sun_path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, ::listen(listener_, 1));
        thread_ = std::thread([this, script] {
            fd_ = ::accept(listener_, nullptr, nullptr);
            // A QMP server speaks first: the greeting goes out before any command is read.
            send(R"({"QMP": {"version": {}, "capabilities": []}})");
            // The connection is closed as soon as the script returns, so a script ends the
            // connection simply by coming to its end.
            script(*this);
            ::close(fd_);
        });
    }
    ~QMP_PEER() {
        // The join waits for accept and the whole script, so a client has to connect and send each
        // command the script receives. The listener is closed only afterwards because the thread
        // accepts on it.
        thread_.join();
        ::close(listener_);
    }

    // The next command the client sent.
    JSON receive() {
        // Reading one byte at a time stops exactly at the newline and leaves a command already
        // sent after it for the next call.
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n') line += c;
        // With exceptions off, a line that is no JSON, or the empty one at the end of the
        // connection, gives a discarded value. An exception leaving the thread would end the whole
        // test program.
        return JSON::parse(line, nullptr, false);
    }
    void send(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(fd_, text.data(), text.size()));
    }
    // The id is copied from the command, which must have one; by it the client can tell which
    // command a reply belongs to, even when replies come late.
    void reply(const JSON& command, const JSON& value) {
        send(JSON{{"return", value}, {"id", command["id"]}}.dump());
    }

private:
    int listener_ = -1;
    int fd_ = -1;
    std::thread thread_;
};

// A reply that comes after its command gave up waiting is not taken for the
// answer to the next command; a timeout and a closed connection read apart.
TEST(QemuQmp, LateRepliesAreDroppedAndTimeoutsToldFromFailures) {
    // Declared before the peer, the directory outlives it, and with it the socket's path.
    TEMP_DIR dir("qmp-test");
    QMP_PEER peer(dir.file("qmp.sock"), [](QMP_PEER& qemu) {
        qemu.reply(qemu.receive(), JSON::object());  // qmp_capabilities
        // Both commands are received before either is answered. The first therefore times out
        // however fast the machine is, and its late reply arrives while the client waits for the
        // second.
        JSON slow = qemu.receive();
        JSON next = qemu.receive();
        qemu.reply(slow, JSON{{"status", "late"}});
        // The event comes in between the two replies, so execute has to put it aside for
        // next_event and go on waiting.
        qemu.send(R"({"event": "STOP", "data": {}})");
        qemu.reply(next, JSON{{"status", "running"}});
        // The third command is taken but not answered; the script then returns and the connection
        // closes under the waiting client.
        qemu.receive();
    });
    vboxqemu::QMP_CLIENT qmp;
    std::string problem;
    ASSERT_TRUE(qmp.connect(dir.file("qmp.sock"), 5, problem)) << problem;

    vboxqemu::QMP_REPLY slow = qmp.execute("query-status", JSON(), 0.2);
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(slow.timed_out) << slow.error;
    vboxqemu::QMP_REPLY next = qmp.execute("query-status", JSON(), 5);
    ASSERT_TRUE(next.ok) << next.error;
    // "running" and not "late": the reply was matched to its own command, not taken in order of
    // arrival.
    EXPECT_EQ("running", next.value.value("status", std::string()));
    JSON event;
    ASSERT_TRUE(qmp.next_event(event));
    EXPECT_EQ("STOP", event.value("event", std::string()));

    vboxqemu::QMP_REPLY closed = qmp.execute("query-status", JSON(), 5);
    EXPECT_FALSE(closed.ok);
    EXPECT_FALSE(closed.timed_out) << "a closed connection is no timeout";
    EXPECT_EQ("QEMU closed the connection", closed.error);
    EXPECT_FALSE(qmp.connected());
}

TEST(QemuState, StatusesAndEventsAsMachineStates) {
    struct Row {
        const char* status;
        const char* state;
    };
    // An empty state stands for a status that maps to no machine state, as "shutdown" does.
    const Row rows[] = {{"running", "running"},
                        {"paused", "paused"},
                        {"prelaunch", "starting"},
                        {"restore-vm", "restoring"},
                        {"save-vm", "saving"},
                        {"guest-panicked", "gurumeditation"},
                        {"internal-error", "gurumeditation"},
                        {"shutdown", ""}};
    for (const Row& row : rows) {
        std::optional<vboxsim::MACHINE_STATE> state = vboxqemu::machine_state_of_status(row.status);
        EXPECT_EQ(row.state, state ? vboxsim::state_name(*state) : "") << row.status;
    }
    using vboxqemu::QEMU_EVENT;
    // Only the guest's own shutdown powers the machine off.
    const struct {
        const char* event;
        QEMU_EVENT kind;
    } events[] = {
        {R"({"event":"SHUTDOWN","data":{"guest":true,"reason":"guest-shutdown"}})",
         QEMU_EVENT::GUEST_SHUTDOWN},
        {R"({"event":"SHUTDOWN","data":{"guest":false,"reason":"host-qmp-quit"}})",
         QEMU_EVENT::HOST_SHUTDOWN},
        {R"({"event":"SHUTDOWN","data":{"guest":false,"reason":"host-signal"}})",
         QEMU_EVENT::HOST_SHUTDOWN},
        {R"({"event":"SHUTDOWN"})", QEMU_EVENT::HOST_SHUTDOWN},
    };
    for (const auto& row : events) {
        EXPECT_EQ(row.kind, vboxqemu::classify_event(JSON::parse(row.event))) << row.event;
    }
    EXPECT_EQ(QEMU_EVENT::PANICKED,
              vboxqemu::classify_event(JSON::parse(R"({"event":"GUEST_PANICKED"})")));
    EXPECT_EQ("poweroff", vboxsim::state_name(vboxqemu::final_state_after_exit(true)));
    EXPECT_EQ("aborted", vboxsim::state_name(vboxqemu::final_state_after_exit(false)));
}

bool has_pair(const std::vector<std::string>& args, const std::string& option,
              const std::string& value) {
    // Comparing i + 1 with the size keeps an empty list out of the loop; size() - 1 would wrap
    // around. The search goes on past a first match of the option, since options such as -device
    // and -drive occur several times.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option && args[i + 1] == value) return true;
    }
    return false;
}

TEST(QemuCommand, MachineSettingsAsDevices) {
    vboxsim::MACHINE_CONFIG m;
    m.name = "job, one";
    m.settings_file = "/vms/job/job.vbox";
    m.settings["memory"] = "256";
    m.settings["vrde"] = "on";
    m.settings["vrdeport"] = "5905";
    m.controllers.push_back({"SATA", "SATA", "IntelAhci", 1, true, true});
    m.controllers.push_back({"Floppy", "Floppy", "I82078", 1, true, true});
    m.attachments.push_back({"SATA", 0, 0, "hdd", "1111", "/slot/vm_image.vdi"});
    m.attachments.push_back({"Floppy", 0, 0, "fdd", "2222", "/slot/floppy,a.img"});
    m.shared_folders.push_back({"shared", "/slot/shared", false, true});
    m.nat_rules.push_back({1, "rule", "tcp", "127.0.0.1", 8080, "", 80});
    vboxqemu::RUN_FILES files = vboxqemu::run_files("/home", "uuid");
    std::vector<std::string> args =
        vboxqemu::qemu_arguments(m, files, vboxqemu::QEMU_LAUNCH_OPTIONS());
    // A comma separates the parts of a QEMU option, so one inside a value is doubled. The floppy's
    // file name below is treated the same way.
    EXPECT_TRUE(has_pair(args, "-name", "job,, one"));
    EXPECT_TRUE(has_pair(args, "-m", "256"));
    EXPECT_TRUE(has_pair(args, "-accel", "tcg"));
    // A VNC display is the port less 5900: 5905 gives display 5.
    EXPECT_TRUE(has_pair(args, "-vnc", "127.0.0.1:5"));
    // The disk's file is a qcow2 named after the medium's id, in Snapshots beside the settings
    // file, not the attached .vdi itself. The floppy image is opened directly, as raw.
    EXPECT_TRUE(has_pair(
        args, "-drive",
        "id=hd0,node-name=node-hd0,if=none,format=qcow2,file=/vms/job/Snapshots/{1111}.qcow2"));
    EXPECT_TRUE(has_pair(args, "-device", "ide-hd,drive=hd0,bus=ahci0.0"));
    EXPECT_TRUE(has_pair(args, "-drive",
                         "if=floppy,index=0,format=raw,file.locking=off,file=/slot/floppy,,a.img"));
    EXPECT_TRUE(has_pair(args, "-device", "virtio-9p-pci,fsdev=fs0,mount_tag=shared"));
    // The rule's empty guest address leaves nothing between "-" and ":80".
    EXPECT_TRUE(has_pair(args, "-netdev", "user,id=n0,hostfwd=tcp:127.0.0.1:8080-:80"));
    EXPECT_TRUE(has_pair(args, "-device", "e1000,netdev=n0,id=nic0"));
    EXPECT_EQ(-1, vboxqemu::vnc_display_for_port(3389)) << "VNC listens from port 5900 up only";
}

// Memory is kept only where no device keeps QEMU from saving it, and a
// machine needs a disk to hold it.
TEST(QemuMemoryState, MachinesThatKeepMemory) {
    vboxsim::MACHINE_CONFIG plain;
    plain.attachments.push_back({"SATA", 0, 0, "hdd", "1111", "/slot/vm_image.vdi"});
    plain.attachments.push_back({"Floppy", 0, 0, "fdd", "", ""});
    vboxsim::MACHINE_CONFIG shared = plain;
    shared.shared_folders.push_back({"shared", "/slot/shared", false, true});
    vboxsim::MACHINE_CONFIG floppy = plain;
    // The floppy drive was attached last, so back() swaps the empty drive for one with an image
    // and leaves the disk alone.
    floppy.attachments.back() = {"Floppy", 0, 0, "fdd", "2222", "/slot/floppy.img"};
    vboxsim::MACHINE_CONFIG diskless;
    struct Row {
        const char* what;
        // The rows refer to the machines above rather than copy them, so those have to live as
        // long as the table.
        const vboxsim::MACHINE_CONFIG& machine;
        bool keeps;
    } rows[] = {{"disk, empty floppy drive", plain, true},
                {"shared folder", shared, false},
                {"floppy image", floppy, false},
                {"no disk", diskless, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.keeps, vboxqemu::machine_keeps_memory(row.machine)) << row.what;
    }
    // This goes by image format alone. The plain machine above has a .vdi disk and still keeps its
    // memory, so a blocking format on a hard disk does not decide for the machine.
    EXPECT_TRUE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/vm_image.vdi")));
    EXPECT_TRUE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.vmdk")));
    EXPECT_FALSE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.img")));
    EXPECT_FALSE(vboxqemu::format_blocks_memory(vboxqemu::image_format("/slot/disk.qcow2")));
}

}  // namespace
