// "showvminfo": a machine's settings and state, machine-readable (shaped
// after the release the stand-in reports) or as a short human-readable list.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_ostypes.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_snapshots.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Gives the number of slots that write_storage lists for each port; a port on IDE or Floppy has
// two, on other buses one.
int devices_per_port(const std::string& bus) { return bus == "IDE" || bus == "Floppy" ? 2 : 1; }

// Key=value lines with VirtualBox's quoting: which values get their quotes
// and backslashes escaped depends on the release.
class VALUE_WRITER {
public:
    explicit VALUE_WRITER(const CONTEXT& ctx) : ctx_(ctx) {}

    // `simple` marks the plain string properties that 4.2 to 6.1 escape.
    void text(const std::string& key, const std::string& value, bool simple = true) {
        out_ += key + "=\"" + escaped(value, simple) + "\"\n";
    }
    // For keys that contain a controller's name, which may hold blanks. These values are not
    // simple strings, so they are escaped only from 7.0 on.
    void quoted_key(const std::string& key, const std::string& value) {
        out_ += "\"" + key + "\"=\"" + escaped(value, false) + "\"\n";
    }
    // Writes the value bare. It is passed as text and not checked, so an empty setting leaves
    // nothing after the equals sign.
    void number(const std::string& key, const std::string& value) {
        out_ += key + "=" + value + "\n";
    }
    void line(const std::string& raw) { out_ += raw + "\n"; }
    const std::string& result() const { return out_; }

private:
    std::string escaped(const std::string& value, bool simple) const {
        // Before 4.2 nothing is escaped, from 4.2 only simple values, and from 7.0 all that are
        // quoted by this class. With 6.1 a description with a\b is written as a\\b while a medium
        // path keeps its single backslash; with 7.0 both are doubled.
        bool escape = ctx_.version.at_least(7, 0) || (simple && ctx_.version.at_least(4, 2));
        if (!escape) return value;
        std::string out;
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    }

    // Held by reference, so the context must outlive the writer.
    const CONTEXT& ctx_;
    std::string out_;
};

void write_identity(const CONTEXT& ctx, const MACHINE_CONFIG& m, VALUE_WRITER& w) {
    w.text("name", m.name);
    // In 7.0 this is a raw line without equals sign or quotes; from 7.1 on the same fact is an
    // ordinary pair.
    if (ctx.version.is(7, 0)) w.line("Encryption:     disabled");
    if (ctx.version.at_least(7, 1)) w.text("encryption", "disabled");
    if (ctx.version.at_least(4, 2)) w.text("groups", m.setting("groups"));
    if (ctx.version.at_least(7, 1)) w.text("platformArchitecture", "x86");
    w.text("ostype", os_type_description(ctx, m.os_type));
    w.text("UUID", m.uuid);
    w.text("CfgFile", m.settings_file);
    w.text("SnapFldr", m.snapshot_folder());
    w.text("LogFldr", m.log_folder());
    // The machine's own uuid is reported here as well; no separate value is kept.
    w.text("hardwareuuid", m.uuid);
}

// rt is null unless the machine has a live session. Most values come from the saved settings
// either way.
void write_hardware(const CONTEXT& ctx, const MACHINE_CONFIG& m, const RUNTIME_RECORD* rt,
                    VALUE_WRITER& w) {
    w.number("memory", m.setting("memory"));
    // An unset value is reported as "off", so the quotes are not left empty.
    w.text("pagefusion", m.setting("pagefusion").empty() ? "off" : m.setting("pagefusion"));
    w.number("vram", m.setting("vram"));
    // A live session has its own cap, which can differ from the saved setting and takes precedence
    // over it.
    w.number("cpuexecutioncap",
             rt != nullptr ? std::to_string(rt->cpu_cap) : m.setting("cpuexecutioncap"));
    w.text("hpet", m.setting("hpet"));
    if (ctx.version.at_least(6, 0)) w.text("cpu-profile", "host");
    w.text("chipset", m.setting("chipset"));
    w.text("firmware", m.setting("firmware"));
    w.number("cpus", m.setting("cpus"));
    for (const char* key : {"pae", "longmode"}) w.text(key, m.setting(key));
    w.text("triplefaultreset", "off");
    w.text("apic", m.setting("apic"));
    w.text("x2apic", m.setting("x2apic"));
    if (ctx.version.at_least(6, 0)) w.text("nested-hw-virt", "off");
    w.number("cpuid-portability-level", "0");
    w.text("bootmenu", "messageandmenu");
    for (int i = 1; i <= 4; ++i) {
        w.text("boot" + std::to_string(i), m.setting("boot" + std::to_string(i)));
    }
    w.text("acpi", m.setting("acpi"));
    w.text("ioapic", m.setting("ioapic"));
    w.text("biosapic", "apic");
    w.number("biossystemtimeoffset", "0");
    w.text("rtcuseutc", m.setting("rtcuseutc"));
    for (const char* key : {"hwvirtex", "nestedpaging", "largepages", "vtxvpid", "vtxux"}) {
        w.text(key, m.setting(key));
    }
    if (ctx.version.at_least(5, 0)) {
        w.text("paravirtprovider", m.setting("paravirtprovider"));
        // "default" is resolved to "kvm" here; any other provider is its own effective one.
        w.text("effparavirtprovider",
               m.setting("paravirtprovider") == "default" ? "kvm" : m.setting("paravirtprovider"));
    }
}

// The state is passed in apart from the machine because a live session's state replaces the saved
// one. machine_readable makes that choice.
void write_state(const CONTEXT& ctx, const MACHINE_CONFIG& m, MACHINE_STATE state,
                 const RUNTIME_RECORD* rt, VALUE_WRITER& w) {
    w.text("VMState", state_name(state));
    w.text("VMStateChangeTime", iso_utc_millis(machine_state_time(m, rt), false));
    if (ctx.version.at_least(5, 2)) w.text("graphicscontroller", m.setting("graphicscontroller"));
    w.number("monitorcount", m.setting("monitorcount"));
    w.text("accelerate3d", m.setting("accelerate3d"));
    w.text("accelerate2dvideo", "off");
    w.text("teleporterenabled", "off");
    w.number("teleporterport", "0");
    w.text("teleporteraddress", "");
    w.text("teleporterpassword", "");
    w.text("autostart-enabled", "off");
    w.number("autostart-delay", "0");
    w.text("defaultfrontend", "");
    if (ctx.version.at_least(6, 0)) w.text("vmprocpriority", "default");
}

// Writes the lines for one slot, used or not. For controller "IDE", port 1 and device 0 the slot
// is "IDE-1-0" and the uuid key "IDE-ImageUUID-1-0".
void write_attachment(const CONTEXT& ctx, const STORAGE_CONTROLLER& c, int port, int device,
                      const MACHINE_CONFIG& m, VALUE_WRITER& w) {
    std::string slot = c.name + "-" + std::to_string(port) + "-" + std::to_string(device);
    std::string flags = "-" + std::to_string(port) + "-" + std::to_string(device);
    for (const ATTACHMENT& a : m.attachments) {
        if (a.controller != c.name || a.port != port || a.device != device) continue;
        // "emptydrive" means that a drive is attached but holds no medium; a slot without a drive
        // ends up as "none" below.
        w.quoted_key(slot, a.medium_path.empty() ? "emptydrive" : a.medium_path);
        if (!a.medium_uuid.empty()) w.quoted_key(c.name + "-ImageUUID" + flags, a.medium_uuid);
        if (a.type == "dvddrive") {
            // Up to 6.1 the key names only the controller; from 7.0 on port and device are added,
            // so each drive has a key of its own.
            w.quoted_key(c.name + "-IsEjected" + (ctx.version.at_least(7, 0) ? flags : ""), "off");
            w.quoted_key(c.name + "-tempeject" + (ctx.version.at_least(7, 0) ? flags : ""), "off");
        }
        if (ctx.version.at_least(7, 0) && a.type != "dvddrive") {
            if (c.bus == "SATA") w.quoted_key(c.name + "-hot-pluggable" + flags, "off");
            w.quoted_key(c.name + "-nonrotational" + flags, "off");
            w.quoted_key(c.name + "-discard" + flags, "off");
        }
        // The first attachment that fits ends the search; only a slot without one reaches the line
        // after the loop.
        return;
    }
    w.quoted_key(slot, "none");
}

// Makes two passes: first all controllers with their numbers, then the slots of each, so the slot
// lines follow the last controller's properties.
void write_storage(const CONTEXT& ctx, const MACHINE_CONFIG& m, VALUE_WRITER& w) {
    for (size_t i = 0; i < m.controllers.size(); ++i) {
        const STORAGE_CONTROLLER& c = m.controllers[i];
        std::string n = std::to_string(i);
        int instance = 0;
        // Counts the earlier controllers on the same bus. For IDE, SATA, SATA the instances are 0,
        // 0 and 1, while the names are numbered 0, 1 and 2.
        for (size_t j = 0; j < i; ++j) instance += m.controllers[j].bus == c.bus ? 1 : 0;
        w.text("storagecontrollername" + n, c.name);
        w.text("storagecontrollertype" + n, c.type);
        w.text("storagecontrollerinstance" + n, std::to_string(instance));
        // For SATA the maximum is fixed at 30, whatever the current number of ports; other buses
        // report their current count.
        w.text("storagecontrollermaxportcount" + n,
               std::to_string(c.bus == "SATA" ? 30 : c.port_count));
        w.text("storagecontrollerportcount" + n, std::to_string(c.port_count));
        w.text("storagecontrollerbootable" + n, c.bootable ? "on" : "off");
    }
    for (const STORAGE_CONTROLLER& c : m.controllers) {
        // Port by port, and device by device within a port: an IDE controller with two ports gives
        // 0-0, 0-1, 1-0 and 1-1.
        for (int port = 0; port < c.port_count; ++port) {
            for (int device = 0; device < devices_per_port(c.bus); ++device) {
                write_attachment(ctx, c, port, device, m, w);
            }
        }
    }
}

void write_nic(const MACHINE_CONFIG& m, int n, const RUNTIME_RECORD* rt, VALUE_WRITER& w) {
    std::string i = std::to_string(n);
    std::string kind = m.setting("nic" + i);
    // An adapter that is switched off gets this single line; its stored MAC address and type are
    // not shown.
    if (kind == "none") {
        w.text("nic" + i, "none");
        return;
    }
    bool cable = m.setting("cableconnected" + i) == "on";
    // Only the first adapter takes its cable state from the live session; the others keep the
    // saved setting.
    if (n == 1 && rt != nullptr) cable = rt->cable;
    if (kind == "nat") w.text("natnet" + i, "nat");
    w.text("macaddress" + i, m.setting("macaddress" + i));
    w.text("cableconnected" + i, cable ? "on" : "off");
    w.text("nic" + i, kind);
    w.text("nictype" + i, m.setting("nictype" + i));
    w.text("nicspeed" + i, m.setting("nicspeed" + i));
    if (kind != "nat") return;
    for (const char* key : {"mtu", "sockSnd", "sockRcv", "tcpWndSnd", "tcpWndRcv"}) {
        // One side must be a std::string: comparing two character pointers would compare addresses
        // and not the text.
        w.text(key, key == std::string("mtu") ? "0" : "64");
    }
    // Counts only this adapter's rules, so the numbers have no gaps and start again at 0 for the
    // next NAT adapter.
    int index = 0;
    for (const NAT_RULE& r : m.nat_rules) {
        if (r.nic != n) continue;
        // Six fields in the order that modifyvm takes them, for example "ssh,tcp,,2222,,22". The
        // false marks the value as not simple, so it is escaped only from 7.0 on.
        w.text("Forwarding(" + std::to_string(index++) + ")",
               r.name + "," + r.protocol + "," + r.host_ip + "," + std::to_string(r.host_port) +
                   "," + r.guest_ip + "," + std::to_string(r.guest_port),
               false);
    }
}

// Turns the stored form of modifyvm into the printed one: "0x3F8 4" becomes "0x3F8,4". "off" has
// no blank and stays as it is.
std::string port_value(const std::string& setting) {
    size_t blank = setting.find(' ');
    return blank == std::string::npos ? setting
                                      : setting.substr(0, blank) + "," + setting.substr(blank + 1);
}

void write_devices(const CONTEXT& ctx, const MACHINE_CONFIG& m, const RUNTIME_RECORD* rt,
                   VALUE_WRITER& w) {
    // The ranges here, 8 adapters, 4 serial and 2 parallel ports, are the same as those modifyvm
    // accepts, so each one that can be set is also shown.
    for (int n = 1; n <= 8; ++n) write_nic(m, n, rt, w);
    w.text("hidpointing", "ps2mouse");
    w.text("hidkeyboard", "ps2kbd");
    for (int n = 1; n <= 4; ++n) {
        w.text("uart" + std::to_string(n), port_value(m.setting("uart" + std::to_string(n))));
    }
    for (int n = 1; n <= 2; ++n) {
        w.text("lpt" + std::to_string(n), port_value(m.setting("lpt" + std::to_string(n))));
    }
    std::string audio = m.setting("audio");
    w.text("audio", audio);
    if (ctx.version.at_least(6, 0)) {
        w.text("audio_out", audio == "none" ? "off" : "on");
        w.text("audio_in", "off");
    }
    w.text("clipboard", m.setting("clipboard"));
    if (ctx.version.at_least(6, 1)) w.text("clipboard_file_transfers", "off");
    w.text("draganddrop", m.setting("draganddrop"));
    // A session line appears only while the machine has a live session; from 5.0 on its key has
    // another name.
    if (rt != nullptr) {
        w.text(ctx.version.at_least(5, 0) ? "SessionName" : "SessionType", "headless");
    }
    bool vrde = m.setting("vrde") == "on";
    w.text("vrde", vrde ? "on" : "off");
    // The details of the remote display are listed only while it is on, even if they are set.
    if (vrde) {
        // The port is written twice, bare as "vrdeport" and in quotes as "vrdeports", both from
        // the same setting.
        w.number("vrdeport", m.setting("vrdeport"));
        w.text("vrdeports", m.setting("vrdeport"));
        w.text("vrdeaddress", m.setting("vrdeaddress"));
        w.text("vrdeauthtype", m.setting("vrdeauthtype"));
        for (const char* key : {"vrdemulticon", "vrdereusecon", "vrdevideochannel"}) {
            w.text(key, m.setting(key).empty() ? "off" : m.setting(key));
        }
    }
    for (const char* key : {"usb", "ehci", "xhci"}) w.text(key, m.setting(key));
    // Shared folders are numbered from 1, unlike storage controllers, which start at 0.
    for (size_t i = 0; i < m.shared_folders.size(); ++i) {
        w.text("SharedFolderNameMachineMapping" + std::to_string(i + 1), m.shared_folders[i].name);
        w.text("SharedFolderPathMachineMapping" + std::to_string(i + 1),
               m.shared_folders[i].host_path);
    }
}

// The Guest Additions always report the simulated release itself as their version, with run level
// 2. machine_readable leaves these lines out when there is no live session or it is still
// starting.
void write_guest(const CONTEXT& ctx, const MACHINE_CONFIG& m, VALUE_WRITER& w) {
    w.number("GuestMemoryBalloon", "0");
    w.text("GuestOSType", guest_os_type(m.os_type));
    w.number("GuestAdditionsRunLevel", "2");
    w.text("GuestAdditionsVersion", ctx.version.dotted() + " r" + ctx.version.revision);
}

// Puts the sections together in a fixed order: identity, hardware, state, storage, devices,
// description, snapshots and then the guest.
std::string machine_readable(const CONTEXT& ctx, MACHINE_CONFIG& m) {
    RUNTIME_RECORD record;
    bool live = load_live_session(ctx, m, record);
    // A null pointer tells the section writers that there is no live session. It points to the
    // local record, so it must not be kept beyond this function.
    const RUNTIME_RECORD* rt = live ? &record : nullptr;
    VALUE_WRITER w(ctx);
    write_identity(ctx, m, w);
    write_hardware(ctx, m, rt, w);
    // Tested after identity and hardware have been written, so the cut answer still holds those.
    // The closing quote and the line end are left out on purpose.
    if (live && record.state == MACHINE_STATE::UNREADABLE) {
        // An answer cut short: it ends inside the VMState line.
        return w.result() + "VMState=\"" + state_name(record.state);
    }
    write_state(ctx, m, live ? record.state : m.state, rt, w);
    write_storage(ctx, m, w);
    write_devices(ctx, m, rt, w);
    w.text("description", m.description);
    std::string out = w.result() + snapshot_machine_readable(m);
    // A machine that is still starting has a session but no guest properties yet.
    if (live && record.state != MACHINE_STATE::STARTING) {
        // A second writer is needed because the first one's text has already been copied and the
        // snapshots have been added behind it.
        VALUE_WRITER guest(ctx);
        write_guest(ctx, m, guest);
        out += guest.result();
    }
    return out;
}

// Pads the label to 17 characters so that the values of short labels start in the same column.
std::string field_line(const std::string& label, const std::string& value) {
    std::string text = label;
    while (text.size() < 17) text += ' ';
    return text + value + "\n";
}

// The short form follows the same rule for the state, live session before saved value, but lists
// only attached devices and leaves out empty slots.
std::string human_readable(const CONTEXT& ctx, MACHINE_CONFIG& m) {
    RUNTIME_RECORD record;
    bool live = load_live_session(ctx, m, record);
    MACHINE_STATE state = live ? record.state : m.state;
    std::string t = field_line("Name:", m.name);
    t += field_line("Groups:", m.setting("groups"));
    t += field_line("Guest OS:", os_type_description(ctx, m.os_type));
    t += field_line("UUID:", m.uuid);
    t += field_line("Config file:", m.settings_file);
    t += field_line("Snapshot folder:", m.snapshot_folder());
    t += field_line("Log folder:", m.log_folder());
    t += field_line("Memory size:", m.setting("memory") + "MB");
    t += field_line("Number of CPUs:", m.setting("cpus"));
    t += field_line(
        "State:", state_description(state) + " (since " +
                      iso_utc_millis(machine_state_time(m, live ? &record : nullptr), false) + ")");
    for (const ATTACHMENT& a : m.attachments) {
        // An attached drive without a medium prints as "Empty" and has no uuid to show.
        t += field_line(
            a.controller + " (" + std::to_string(a.port) + ", " + std::to_string(a.device) + "):",
            a.medium_path.empty() ? "Empty" : a.medium_path + " (UUID: " + a.medium_uuid + ")");
    }
    for (const SHARED_FOLDER& f : m.shared_folders) {
        t += field_line("Shared folder:", "Name: '" + f.name + "', Host path: '" + f.host_path +
                                              "' (machine mapping)");
    }
    t += field_line("Description:", m.description);
    return t;
}

}  // namespace

// Options and the machine's name may come in any order. "--details" is accepted and changes
// nothing; a second name is an error.
int cmd_showvminfo(CONTEXT& ctx, const ARGS& args) {
    std::string target;
    bool machine_readable_form = false;
    for (const std::string& arg : args) {
        if (arg == "--machinereadable")
            machine_readable_form = true;
        else if (arg == "--details")
            continue;
        else if (target.empty() && arg.compare(0, 2, "--") != 0)
            target = arg;
        else
            return report_syntax_error(ctx, "Invalid parameter '" + arg + "'");
    }
    if (target.empty()) return report_syntax_error(ctx, "VM name or UUID required");
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    REGISTERED_MACHINE* entry = store.registry.find_machine(target);
    if (entry == nullptr) return report_machine_not_found(ctx, target, "VBoxManageInfo.cpp");
    MACHINE_CONFIG machine;
    // A registered machine whose settings cannot be loaded is an answer and not a failure: a
    // two-line stub is printed and the result is EXIT_OK.
    if (!load_machine(entry->settings_file, machine)) {
        // The uuid comes from the registry entry because the settings are not available. The
        // blanks in the second form match the 17 columns of field_line.
        print_out(machine_readable_form
                      ? "name=\"<inaccessible>\"\nUUID=\"" + entry->uuid + "\"\n"
                      : "Name:            <inaccessible!>\nUUID:            " + entry->uuid + "\n");
        return EXIT_OK;
    }
    // The whole text is built while the store is open and printed only after its release, so
    // writing the output does not keep the store in use.
    std::string text =
        machine_readable_form ? machine_readable(ctx, machine) : human_readable(ctx, machine);
    store.release();
    print_out(text);
    return EXIT_OK;
}

}  // namespace vboxsim
