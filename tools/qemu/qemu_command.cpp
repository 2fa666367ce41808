// Building QEMU's command line.
#include "tools/qemu/qemu_command.h"

#include <cstdlib>

namespace vboxqemu {

namespace {

using vboxsim::ATTACHMENT;
using vboxsim::MACHINE_CONFIG;
using ARGUMENTS = std::vector<std::string>;

// Turns a machine's configuration into QEMU's argument vector. qemu_arguments lays down the
// general options first, then the display, storage, share and network helpers append pairs of
// option and value to the same list. Ids tie the pairs together: a -device refers to its -drive,
// -fsdev or -netdev by an id built here. Names and paths go through qemu_option_value where QEMU
// would split the value at commas. command_line_text turns the finished vector into one line for
// reading.
const int VNC_BASE_PORT = 5900;

void add(ARGUMENTS& args, const std::string& option, const std::string& value) {
    args.push_back(option);
    args.push_back(value);
}

char boot_letter(const std::string& device) {
    if (device == "floppy") return 'a';
    if (device == "disk") return 'c';
    if (device == "dvd") return 'd';
    if (device == "net") return 'n';
    return '\0';
}

// Unknown or unset devices are skipped and a repeat is dropped, so dvd, disk, dvd, none gives
// "dc". With nothing left the machine boots from its disk.
std::string boot_order(const MACHINE_CONFIG& m) {
    std::string order;
    for (int i = 1; i <= 4; ++i) {
        char letter = boot_letter(m.setting("boot" + std::to_string(i)));
        if (letter != '\0' && order.find(letter) == std::string::npos) order += letter;
    }
    return order.empty() ? "c" : order;
}

// The prefix test covers all type names that begin with Am; a type not recognised, an empty one
// included, becomes e1000.
std::string nic_model(const std::string& type) {
    if (type.compare(0, 2, "Am") == 0) return "pcnet";
    if (type == "virtio") return "virtio-net-pci";
    return "e1000";
}

const vboxsim::STORAGE_CONTROLLER* controller_of(const MACHINE_CONFIG& m, const ATTACHMENT& a) {
    for (const vboxsim::STORAGE_CONTROLLER& c : m.controllers) {
        if (c.name == a.controller) return &c;
    }
    return nullptr;
}

// AHCI controllers get ids in the order of the machine's controllers.
std::string ahci_id(const MACHINE_CONFIG& m, const std::string& controller) {
    // Counts the controllers before the named one that are neither IDE nor Floppy: with IDE, SATA
    // and SCSI in that order, the SCSI one is ahci1. add_controllers and drive_device both come
    // here, so a controller and the drives on it agree on the id.
    int index = 0;
    for (const vboxsim::STORAGE_CONTROLLER& c : m.controllers) {
        if (c.name == controller) break;
        if (c.bus != "IDE" && c.bus != "Floppy") ++index;
    }
    return "ahci" + std::to_string(index);
}

void add_controllers(ARGUMENTS& args, const MACHINE_CONFIG& m) {
    for (const vboxsim::STORAGE_CONTROLLER& c : m.controllers) {
        if (c.bus != "IDE" && c.bus != "Floppy") {
            add(args, "-device", "ahci,id=" + ahci_id(m, c.name));
        }
    }
}

// The device of a disk or DVD drive on the bus its controller provides.
std::string drive_device(const MACHINE_CONFIG& m, const ATTACHMENT& a,
                         const std::string& drive_id) {
    const vboxsim::STORAGE_CONTROLLER* c = controller_of(m, a);
    std::string kind = a.type == "dvddrive" ? "ide-cd" : "ide-hd";
    std::string device = kind + ",drive=" + drive_id;
    // IDE drives use buses the machine type brings along, which is why add_controllers makes no
    // device for them. Port 1, device 0 gives bus=ide.1,unit=0. On AHCI the port alone follows the
    // controller's id, as in bus=ahci0.1.
    if (c != nullptr && c->bus == "IDE") {
        return device + ",bus=ide." + std::to_string(a.port % 2) +
               ",unit=" + std::to_string(a.device % 2);
    }
    std::string bus = ahci_id(m, c != nullptr ? c->name : a.controller);
    return device + ",bus=" + bus + "." + std::to_string(a.port);
}

void add_storage(ARGUMENTS& args, const MACHINE_CONFIG& m) {
    add_controllers(args, m);
    // Relies on disk_drive_ids walking the attachments in the same order with the same "hdd" test;
    // otherwise ids[disk++] would give a drive another disk's id or run past the end.
    std::vector<std::string> ids = disk_drive_ids(m);
    size_t disk = 0;
    int dvd = 0;
    for (const ATTACHMENT& a : m.attachments) {
        if (a.type == "hdd") {
            const std::string& id = ids[disk++];
            // With if=none QEMU does not attach the drive by itself; the -device that follows
            // does. The file is the overlay and not the medium, so the format is qcow2 whatever
            // the medium holds.
            add(args, "-drive",
                "id=" + id + ",node-name=" + disk_node_name(id) +
                    ",if=none,format=qcow2,file=" + qemu_option_value(overlay_path(m, a)));
            add(args, "-device", drive_device(m, a, id));
        } else if (a.type == "dvddrive" && !a.medium_path.empty()) {
            std::string id = "cd" + std::to_string(dvd++);
            add(args, "-drive",
                "id=" + id +
                    ",if=none,media=cdrom,readonly=on,file=" + qemu_option_value(a.medium_path));
            add(args, "-device", drive_device(m, a, id));
        } else if (a.type == "fdd" && !a.medium_path.empty()) {
            // The host writes the image while the guest runs: no lock.
            add(args, "-drive",
                "if=floppy,index=" + std::to_string(a.device % 2) +
                    ",format=raw,file.locking=off,file=" + qemu_option_value(a.medium_path));
        }
    }
}

void add_shared_folders(ARGUMENTS& args, const MACHINE_CONFIG& m) {
    int index = 0;
    for (const vboxsim::SHARED_FOLDER& f : m.shared_folders) {
        std::string id = "fs" + std::to_string(index++);
        add(args, "-fsdev",
            "local,id=" + id + ",path=" + qemu_option_value(f.host_path) + ",security_model=none" +
                (f.read_only ? ",readonly=on" : ""));
        add(args, "-device",
            "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + qemu_option_value(f.name));
    }
}

void add_network(ARGUMENTS& args, const MACHINE_CONFIG& m, const RUN_FILES& files) {
    if (m.setting("nic1") == "none") return;
    std::string netdev = "user,id=n0";
    for (const vboxsim::NAT_RULE& rule : m.nat_rules) {
        // Rules of other adapters are left out, since only the first adapter is built.
        if (rule.nic == 1) netdev += "," + hostfwd_text(rule);
    }
    add(args, "-netdev", netdev);
    std::string device = nic_model(m.setting("nictype1")) + ",netdev=n0,id=nic0";
    std::string mac = m.setting("macaddress1");
    // The setting holds twelve digits without separators: 080027A1B2C3 becomes 08:00:27:A1:B2:C3.
    // With any other length no address is passed and QEMU uses its own default.
    if (mac.size() == 12) {
        std::string colons;
        for (size_t i = 0; i < 12; i += 2) colons += (i ? ":" : "") + mac.substr(i, 2);
        device += ",mac=" + colons;
    }
    add(args, "-device", device);
    add(args, "-object",
        "filter-dump,id=dump-rx,netdev=n0,queue=rx,maxlen=1,file=" +
            qemu_option_value(files.rx_dump));
    add(args, "-object",
        "filter-dump,id=dump-tx,netdev=n0,queue=tx,maxlen=1,file=" +
            qemu_option_value(files.tx_dump));
}

void add_display(ARGUMENTS& args, const MACHINE_CONFIG& m) {
    add(args, "-display", "none");
    // -nodefaults takes away the default graphics card, so one is asked for by name.
    add(args, "-vga", "std");
    if (m.setting("vrde") != "on") return;
    // Port 5901 is display 1. A port below 5900, or text that atoi reads as 0, has no display
    // number, and the machine then runs without VNC.
    int display = vnc_display_for_port(std::atoi(m.setting("vrdeport").c_str()));
    if (display >= 0) add(args, "-vnc", "127.0.0.1:" + std::to_string(display));
}

// An empty argument needs quotes too, or it would vanish from the line.
bool needs_quotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (char c : arg) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string("-_=,.:/+@%").find(c) != std::string::npos;
        if (!plain) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> disk_drive_ids(const MACHINE_CONFIG& machine) {
    std::vector<std::string> ids;
    for (const ATTACHMENT& a : machine.attachments) {
        if (a.type == "hdd") ids.push_back("hd" + std::to_string(ids.size()));
    }
    return ids;
}

std::string disk_node_name(const std::string& drive_id) { return "node-" + drive_id; }

std::string hostfwd_text(const vboxsim::NAT_RULE& rule) {
    return "hostfwd=" + rule.protocol + ":" + rule.host_ip + ":" + std::to_string(rule.host_port) +
           "-" + rule.guest_ip + ":" + std::to_string(rule.guest_port);
}

int vnc_display_for_port(int port) {
    return port >= VNC_BASE_PORT && port < VNC_BASE_PORT + 65536 ? port - VNC_BASE_PORT : -1;
}

std::vector<std::string> qemu_arguments(const MACHINE_CONFIG& m, const RUN_FILES& files,
                                        const QEMU_LAUNCH_OPTIONS& options) {
    ARGUMENTS args{options.program};
    add(args, "-name", qemu_option_value(m.name));
    args.push_back("-nodefaults");
    args.push_back("-no-user-config");
    args.push_back("-S");
    add(args, "-machine", m.setting("chipset") == "ich9" ? "q35" : "pc");
    add(args, "-accel", options.accel);
    add(args, "-m", m.setting("memory"));
    add(args, "-smp", m.setting("cpus"));
    add(args, "-boot", "order=" + boot_order(m));
    // With wait=off QEMU starts up without waiting for a client on the socket.
    add(args, "-qmp", "unix:" + qemu_option_value(files.qmp_socket) + ",server=on,wait=off");
    // After "file:" QEMU takes the rest of the text as the path, commas included, so this path
    // does not go through qemu_option_value.
    add(args, "-serial", "file:" + files.serial_log);
    // SeaBIOS tells on this port what it boots, and that it found nothing to boot.
    add(args, "-chardev", "file,id=firmware,path=" + qemu_option_value(files.firmware_log));
    add(args, "-device", "isa-debugcon,iobase=0x402,chardev=firmware");
    // A guest that panics stops where it is, for the machine to show it.
    add(args, "-device", "pvpanic");
    add(args, "-action", "panic=pause");
    add_display(args, m);
    add_storage(args, m);
    add_shared_folders(args, m);
    add_network(args, m, files);
    return args;
}

std::string command_line_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& arg : arguments) {
        if (!text.empty()) text += ' ';
        if (!needs_quotes(arg)) {
            text += arg;
            continue;
        }
        text += '\'';
        // Within single quotes a shell treats only the quote itself specially, so it is closed,
        // escaped and reopened: it's becomes 'it'\''s'.
        for (char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

}  // namespace vboxqemu
