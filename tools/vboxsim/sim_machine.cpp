// Reading and writing a machine's settings file.
#include "tools/vboxsim/sim_machine.h"

#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_record.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// Turns a machine's configuration into a text file of records and back, and answers lookups on it.
// Loading checks the header record, resets the structure and feeds each record to one dispatcher;
// saving writes the same kinds with the same field order, so the two must change together.
// Settings are stored only when present in the map, and the tables here supply the value of an
// absent key at lookup time. File locations all derive from the path of the settings file.
struct DEFAULT_SETTING {
    const char* key;
    const char* value;
};

// Consulted by exact key, before the numbered prefixes, which is how "nic1" gets "nat" while
// "nic2" falls through to "none". Since defaults are not written to the settings file, changing a
// value here also changes existing machines that never set that key.
const DEFAULT_SETTING DEFAULTS[] = {
    {"memory", "128"},
    {"vram", "8"},
    {"cpus", "1"},
    {"cpuexecutioncap", "100"},
    {"pae", "on"},
    {"longmode", "off"},
    {"acpi", "on"},
    {"ioapic", "on"},
    {"hpet", "off"},
    {"chipset", "piix3"},
    {"firmware", "BIOS"},
    {"apic", "on"},
    {"x2apic", "on"},
    {"hwvirtex", "on"},
    {"nestedpaging", "on"},
    {"largepages", "on"},
    {"vtxvpid", "on"},
    {"vtxux", "on"},
    {"boot1", "floppy"},
    {"boot2", "dvd"},
    {"boot3", "disk"},
    {"boot4", "none"},
    {"nic1", "nat"},
    {"usb", "off"},
    {"ehci", "off"},
    {"xhci", "off"},
    {"audio", "pulse"},
    {"clipboard", "disabled"},
    {"draganddrop", "disabled"},
    {"vrde", "off"},
    {"vrdeport", "3389"},
    {"vrdeaddress", ""},
    {"vrdeauthtype", "null"},
    {"vrdeauthlibrary", "default"},
    {"vrdeextpack", "default"},
    {"graphicscontroller", "vboxvga"},
    {"monitorcount", "1"},
    {"rtcuseutc", "off"},
    {"paravirtprovider", "default"},
    {"accelerate3d", "off"},
    {"groups", "/"},
};

// Defaults of the numbered adapter and port settings ("nic2", "uart1" ...).
std::string numbered_default(const std::string& key) {
    struct PREFIX {
        const char* prefix;
        const char* value;
    };
    // The first matching prefix wins, so "nictype", "nicspeed" and "nicbandwidthgroup" must stay
    // ahead of "nic"; otherwise "nictype1" would yield "none" instead of "82540EM".
    static const PREFIX PREFIXES[] = {
        {"nictype", "82540EM"},
        {"cableconnected", "on"},
        {"nicspeed", "0"},
        {"natdnsproxy", "off"},
        {"natdnshostresolver", "off"},
        {"nicbandwidthgroup", ""},
        {"macaddress", ""},
        {"nic", "none"},
        {"uart", "off"},
        {"lpt", "off"},
    };
    for (const PREFIX& entry : PREFIXES) {
        std::string prefix = entry.prefix;
        if (key.compare(0, prefix.size(), prefix) == 0) return entry.value;
    }
    // An unknown key gives an empty string, which a caller cannot tell from a setting whose
    // default is empty.
    return std::string();
}

// Writes the flag words that the reader compares with "on"; any other word reads back as false.
std::string on_off(bool value) { return value ? "on" : "off"; }

// Applies one record, chosen by its first field. List kinds append, so their order in the file is
// kept, while single values and repeated setting keys take the last record. Unknown kinds, among
// them the header, are ignored.
void read_record(MACHINE_CONFIG& m, const RECORD& r) {
    const std::string& kind = field(r, 0);
    if (kind == "uuid")
        m.uuid = field(r, 1);
    else if (kind == "name")
        m.name = field(r, 1);
    else if (kind == "ostype")
        m.os_type = field(r, 1);
    else if (kind == "description")
        m.description = field(r, 1);
    else if (kind == "state") {
        // A state word that cannot be parsed counts as powered off, so the machine still loads.
        if (!parse_state(field(r, 1), m.state)) m.state = MACHINE_STATE::POWERED_OFF;
        m.state_time = field_double(r, 2);
        m.saved_guest_time = field_double(r, 3);
    } else if (kind == "setting")
        m.settings[field(r, 1)] = field(r, 2);
    else if (kind == "controller") {
        // The braces fill the structure by position, so the order of the fields here depends on
        // the order of its members.
        m.controllers.push_back({field(r, 1), field(r, 2), field(r, 3),
                                 static_cast<int>(field_int(r, 4)), field(r, 5) == "on",
                                 field(r, 6) == "on"});
    } else if (kind == "attach") {
        m.attachments.push_back({field(r, 1), static_cast<int>(field_int(r, 2)),
                                 static_cast<int>(field_int(r, 3)), field(r, 4), field(r, 5),
                                 field(r, 6)});
    } else if (kind == "bwgroup") {
        m.bandwidth_groups.push_back({field(r, 1), field(r, 2), field_int(r, 3)});
    } else if (kind == "sharedfolder") {
        m.shared_folders.push_back(
            {field(r, 1), field(r, 2), field(r, 3) == "on", field(r, 4) == "on"});
    } else if (kind == "natpf") {
        m.nat_rules.push_back({static_cast<int>(field_int(r, 1, 1)), field(r, 2), field(r, 3),
                               field(r, 4), static_cast<int>(field_int(r, 5)), field(r, 6),
                               static_cast<int>(field_int(r, 7))});
    } else if (kind == "snapshot") {
        m.snapshots.push_back({field(r, 1), field(r, 2), field(r, 3), field(r, 4),
                               field_double(r, 5), field(r, 6) == "on", field_double(r, 7)});
    } else if (kind == "currentsnapshot") {
        m.current_snapshot = field(r, 1);
    }
}

}  // namespace

// With "/vms/a/a.vbox" as the settings file this is "/vms/a", and the log file becomes
// "/vms/a/Logs/VBox.log". Nothing is cached, so a changed settings path moves all of these at
// once.
std::string MACHINE_CONFIG::folder() const { return parent_directory(settings_file); }
std::string MACHINE_CONFIG::log_folder() const { return join_path(folder(), "Logs"); }
std::string MACHINE_CONFIG::snapshot_folder() const { return join_path(folder(), "Snapshots"); }
std::string MACHINE_CONFIG::log_file() const { return join_path(log_folder(), "VBox.log"); }

std::string MACHINE_CONFIG::setting(const std::string& key) const {
    auto found = settings.find(key);
    // A stored value wins even when it is empty, so a setting can be blanked although its default
    // is not.
    if (found != settings.end()) return found->second;
    for (const DEFAULT_SETTING& entry : DEFAULTS) {
        if (key == entry.key) return entry.value;
    }
    return numbered_default(key);
}

// The pointer leads into the vector, so adding or removing controllers can invalidate it; null
// means no controller has exactly this name.
STORAGE_CONTROLLER* MACHINE_CONFIG::find_controller(const std::string& controller_name) {
    for (STORAGE_CONTROLLER& c : controllers) {
        if (c.name == controller_name) return &c;
    }
    return nullptr;
}

BANDWIDTH_GROUP* MACHINE_CONFIG::find_bandwidth_group(const std::string& group_name) {
    for (BANDWIDTH_GROUP& g : bandwidth_groups) {
        if (g.name == group_name) return &g;
    }
    return nullptr;
}

SNAPSHOT* MACHINE_CONFIG::find_snapshot(const std::string& name_or_uuid) {
    std::string uuid;
    // Text that parses as a UUID is compared with UUIDs only, so a snapshot whose name looks like
    // one cannot be found by that name. Among equal names the first in the list is returned.
    bool by_uuid = parse_uuid(name_or_uuid, uuid);
    for (SNAPSHOT& s : snapshots) {
        if (by_uuid ? s.uuid == uuid : s.name == name_or_uuid) return &s;
    }
    return nullptr;
}

const ATTACHMENT* MACHINE_CONFIG::find_attachment_of_bus(const std::string& bus,
                                                         const std::string& type) const {
    for (const ATTACHMENT& a : attachments) {
        // An empty drive has no medium path and is passed over, so a result always has a medium.
        if (a.type != type || a.medium_path.empty()) continue;
        // An attachment knows only its controller's name, so the bus has to be looked up through
        // the controller list.
        for (const STORAGE_CONTROLLER& c : controllers) {
            if (c.name == a.controller && c.bus == bus) return &a;
        }
    }
    return nullptr;
}

// Only the machine's present attachments are searched; the snapshot list is not consulted.
bool MACHINE_CONFIG::uses_medium(const std::string& medium_uuid) const {
    for (const ATTACHMENT& a : attachments) {
        if (a.medium_uuid == medium_uuid) return true;
    }
    return false;
}

std::string file_safe_name(const std::string& name) {
    std::string safe;
    // Unsigned, so that bytes of 0x80 and above, as in UTF-8 names, do not compare as control
    // characters and are kept.
    for (unsigned char c : name) {
        bool bad = c < ' ' || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                   c == '"' || c == '<' || c == '>' || c == '|' || c == 0x7f;
        safe += bad ? '_' : static_cast<char>(c);
    }
    // These names would mean no file or a directory itself, so they get a prefix: an empty name
    // becomes "_" and ".." becomes "_..".
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe;
}

// The cleaned name serves as both folder and file: "a:b" under "/vms" gives "/vms/a_b/a_b.vbox".
// Names that differ only in replaced characters therefore share one path.
std::string settings_file_for(const std::string& base_folder, const std::string& name) {
    std::string safe = file_safe_name(name);
    return join_path(join_path(base_folder, safe), safe + ".vbox");
}

bool load_machine(const std::string& settings_file, MACHINE_CONFIG& machine) {
    std::string text;
    if (!read_file(settings_file, text)) return false;
    std::vector<RECORD> records = parse_records(text);
    // The header must come first, so other files are refused before the caller's structure is
    // touched.
    if (records.empty() || field(records[0], 0) != "vboxsim-machine") return false;
    // Clears lists left from an earlier load, which the appending reader would otherwise extend
    // with duplicates.
    machine = MACHINE_CONFIG();
    machine.settings_file = settings_file;
    for (const RECORD& record : records) read_record(machine, record);
    // A file without a UUID is refused, but by now the structure has been overwritten.
    return !machine.uuid.empty();
}

bool save_machine(const MACHINE_CONFIG& m) {
    std::string text = format_record({"vboxsim-machine", "1"});
    text += format_record({"uuid", m.uuid});
    text += format_record({"name", m.name});
    text += format_record({"ostype", m.os_type});
    text += format_record({"description", m.description});
    text += format_record(
        {"state", state_name(m.state), number_text(m.state_time), number_text(m.saved_guest_time)});
    for (const auto& s : m.settings) text += format_record({"setting", s.first, s.second});
    for (const STORAGE_CONTROLLER& c : m.controllers) {
        text += format_record({"controller", c.name, c.bus, c.type, std::to_string(c.port_count),
                               on_off(c.host_io_cache), on_off(c.bootable)});
    }
    for (const ATTACHMENT& a : m.attachments) {
        text += format_record({"attach", a.controller, std::to_string(a.port),
                               std::to_string(a.device), a.type, a.medium_uuid, a.medium_path});
    }
    for (const BANDWIDTH_GROUP& g : m.bandwidth_groups) {
        text += format_record({"bwgroup", g.name, g.type, std::to_string(g.limit_bytes)});
    }
    for (const SHARED_FOLDER& f : m.shared_folders) {
        text += format_record(
            {"sharedfolder", f.name, f.host_path, on_off(f.read_only), on_off(f.auto_mount)});
    }
    for (const NAT_RULE& n : m.nat_rules) {
        text +=
            format_record({"natpf", std::to_string(n.nic), n.name, n.protocol, n.host_ip,
                           std::to_string(n.host_port), n.guest_ip, std::to_string(n.guest_port)});
    }
    for (const SNAPSHOT& s : m.snapshots) {
        text +=
            format_record({"snapshot", s.uuid, s.parent, s.name, s.description,
                           number_text(s.taken_at), on_off(s.online), number_text(s.guest_time)});
    }
    // Left out when there is none; the reader then keeps the empty value of the fresh structure.
    if (!m.current_snapshot.empty()) text += format_record({"currentsnapshot", m.current_snapshot});
    // The folder must exist first, as the temporary file is created in it.
    return make_directories(m.folder()) && write_file_atomic(m.settings_file, text);
}

}  // namespace vboxsim
