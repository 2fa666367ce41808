// "storagectl" and "storageattach": a machine's storage controllers and the
// media attached to their ports.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_media.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// The VBoxManage source file VirtualBox's error reports of these commands name.
const char* const STORAGE_SOURCE = "VBoxManageStorageController.cpp";

// One row per bus, used to look up a bus, to fill in a new controller and to check port and device
// numbers. Equal minimum and maximum ports, as for IDE with 2 and 2, mean that the count is fixed.
struct BUS_KIND {
    const char* option;  // value of --add
    const char* bus;     // as showvminfo names it
    const char* default_type;
    int min_ports;
    int max_ports;
    int default_ports;
    // Also the exclusive upper limit of the device number: 2 allows devices 0 and 1, and 1 allows
    // only device 0.
    int devices_per_port;
};

const BUS_KIND BUSES[] = {
    {"ide", "IDE", "PIIX4", 2, 2, 2, 2},         {"sata", "SATA", "IntelAhci", 1, 30, 30, 1},
    {"scsi", "SCSI", "LsiLogic", 16, 16, 16, 1}, {"sas", "SAS", "LSILogicSAS", 1, 255, 8, 1},
    {"floppy", "Floppy", "I82078", 1, 1, 1, 2},  {"usb", "USB", "USB", 8, 8, 8, 1},
    {"pcie", "PCIe", "NVMe", 1, 255, 1, 1},      {"virtio", "VirtioSCSI", "VirtIO", 1, 256, 1, 1},
};

// The option is compared with lower-cased input, so it must be lower case here, and the bus must
// be spelled exactly as in BUSES or the type can never be chosen.
struct CONTROLLER_KIND {
    const char* option;  // value of --controller, lower case
    const char* type;
    const char* bus;
};

// "ahci" is taken as IntelAhci too, so that the short name works.
const CONTROLLER_KIND TYPES[] = {
    {"lsilogic", "LsiLogic", "SCSI"},
    {"buslogic", "BusLogic", "SCSI"},
    {"intelahci", "IntelAhci", "SATA"},
    {"ahci", "IntelAhci", "SATA"},
    {"piix3", "PIIX3", "IDE"},
    {"piix4", "PIIX4", "IDE"},
    {"ich6", "ICH6", "IDE"},
    {"i82078", "I82078", "Floppy"},
    {"lsilogicsas", "LSILogicSAS", "SAS"},
    {"usb", "USB", "USB"},
    {"nvme", "NVMe", "PCIe"},
    {"virtio", "VirtIO", "VirtioSCSI"},
};

// Ignores the case of the user's text, so "SATA" finds the same row as "sata". Returns null for an
// unknown bus, which the caller reports.
const BUS_KIND* bus_by_option(const std::string& option) {
    for (const BUS_KIND& kind : BUSES) {
        if (to_lower(option) == kind.option) return &kind;
    }
    return nullptr;
}

// Matches the stored name exactly, case included. configure_controller and ATTACHER::run use the
// result directly, so a controller's bus has to be one of the names in the table.
const BUS_KIND* bus_by_name(const std::string& bus) {
    for (const BUS_KIND& kind : BUSES) {
        if (bus == kind.bus) return &kind;
    }
    return nullptr;
}

// Every error made here carries the attach context, also those that come from storagectl; only the
// message, code and file vary.
int machine_error(const CONTEXT& ctx, const std::string& message, uint32_t code,
                  const std::string& file) {
    API_ERROR error{message, code, "Machine", "IMachine", "AttachDevice(...)", file, 612};
    return report_api_error(ctx, error);
}

// Holds what was given on the command line, and tells it apart from what was not: empty strings
// and 0 ports mean not given, and the set_ flags do the same for the two switches, whose values
// alone could not show it.
struct CONTROLLER_OPTIONS {
    std::string name, add, type, rename;
    long long ports = 0;
    bool remove = false;
    bool set_cache = false, cache = false;
    bool set_bootable = false, bootable = true;
};

int read_controller_options(CONTEXT& ctx, ARG_READER& reader, CONTROLLER_OPTIONS& o) {
    std::string option;
    while (reader.next(option)) {
        if (option == "--remove") {
            o.remove = true;
            continue;
        }
        // "--sataportcount" is accepted for any version, "--portcount" only from 4.3 on. Both fill
        // the same field.
        bool port_option =
            option == "--sataportcount" || (option == "--portcount" && ctx.version.at_least(4, 3));
        bool known = port_option || option == "--name" || option == "--add" ||
                     option == "--controller" || option == "--hostiocache" ||
                     option == "--bootable" || option == "--rename";
        if (!known) return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        std::string value;
        if (!reader.take_value(value)) return report_missing_value(ctx, option);
        // The number and switch options are parsed inside their conditions: a good value makes the
        // condition false and nothing more happens, a bad one leads into the error. "--hostiocache
        // on" sets both set_cache and cache and so skips its error branch.
        if (option == "--name")
            o.name = value;
        else if (option == "--add")
            o.add = value;
        else if (option == "--controller")
            o.type = value;
        else if (option == "--rename")
            o.rename = value;
        else if (port_option && !parse_number(value, 1, 256, o.ports)) {
            // The limit of 256 is the widest any bus in the table allows; the range of the actual
            // bus is checked in configure_controller, once the controller is known.
            return report_syntax_error(ctx, "Invalid port count '" + value + "'");
        } else if (option == "--hostiocache" && !(o.set_cache = parse_on_off(value, o.cache))) {
            return report_syntax_error(ctx, "Invalid --hostiocache argument '" + value + "'");
        } else if (option == "--bootable" && !(o.set_bootable = parse_on_off(value, o.bootable))) {
            return report_syntax_error(ctx, "Invalid --bootable argument '" + value + "'");
        }
    }
    if (o.name.empty()) return report_syntax_error(ctx, "Storage controller name not specified");
    return EXIT_OK;
}

// Applies the given options to a controller that is either new or already there. The bus never
// changes here; it decides which types and port counts are accepted.
int configure_controller(const CONTEXT& ctx, STORAGE_CONTROLLER& c, const CONTROLLER_OPTIONS& o) {
    const BUS_KIND* bus = bus_by_name(c.bus);
    if (!o.type.empty()) {
        const CONTROLLER_KIND* found = nullptr;
        for (const CONTROLLER_KIND& kind : TYPES) {
            // The bus has to match too, so "piix3" is found for an IDE controller but refused for
            // a SATA one.
            if (to_lower(o.type) == kind.option && c.bus == kind.bus) found = &kind;
        }
        if (found == nullptr) {
            return report_syntax_error(ctx, "Invalid --type argument '" + o.type + "'");
        }
        c.type = found->type;
    }
    if (o.ports != 0) {
        // For SATA a count of 40 is refused because the range is 1 to 30, and for IDE only 2
        // passes.
        if (o.ports < bus->min_ports || o.ports > bus->max_ports) {
            return report_invalid_argument(
                ctx,
                "Invalid port count: " + std::to_string(o.ports) + " (must be in range [" +
                    std::to_string(bus->min_ports) + ", " + std::to_string(bus->max_ports) + "])",
                "StorageController", "IStorageController", "COMSETTER(PortCount)(u32)",
                STORAGE_SOURCE);
        }
        c.port_count = static_cast<int>(o.ports);
    }
    if (o.set_cache) c.host_io_cache = o.cache;
    if (o.set_bootable) c.bootable = o.bootable;
    return EXIT_OK;
}

// Changes only the configuration in memory. cmd_storagectl saves it only when this returns
// EXIT_OK, so an error after some changes, such as a bad port count for a controller just added,
// leaves the stored machine as it was.
int change_controllers(const CONTEXT& ctx, MACHINE_CONFIG& m, const CONTROLLER_OPTIONS& o) {
    STORAGE_CONTROLLER* existing = m.find_controller(o.name);
    const std::string file = STORAGE_SOURCE;
    // Handled first and on its own, so other options given along with --remove have no effect.
    if (o.remove) {
        if (existing == nullptr) {
            return machine_error(ctx, "Could not find a storage controller named '" + o.name + "'",
                                 VBOX_E_OBJECT_NOT_FOUND, file);
        }
        // Attachments refer to their controller by name, so they have to go with it; otherwise
        // they would point to a controller that no longer exists.
        std::vector<ATTACHMENT> kept;
        for (const ATTACHMENT& a : m.attachments) {
            if (a.controller != o.name) kept.push_back(a);
        }
        m.attachments = kept;
        for (auto it = m.controllers.begin(); it != m.controllers.end(); ++it) {
            if (it->name == o.name) {
                m.controllers.erase(it);
                // Erasing invalidates the iterator, so the loop must not go on with it.
                break;
            }
        }
        return EXIT_OK;
    }
    if (!o.add.empty()) {
        const BUS_KIND* bus = bus_by_option(o.add);
        if (bus == nullptr) {
            return report_syntax_error(ctx, "Invalid --add argument '" + o.add + "'");
        }
        if (existing != nullptr) {
            return machine_error(ctx, "Storage controller named '" + o.name + "' already exists",
                                 VBOX_E_OBJECT_IN_USE, file);
        }
        // A new controller takes its type and port count from the bus table; configure_controller
        // may replace them below. The std::string makes the comparison with "sata" one of text and
        // not of pointers.
        m.controllers.push_back({o.name, bus->bus, bus->default_type, bus->default_ports,
                                 bus->option != std::string("sata"), true});
        // Taken after push_back, because adding an element may move the whole list in memory.
        existing = &m.controllers.back();
    } else if (existing == nullptr) {
        return machine_error(ctx, "Could not find a storage controller named '" + o.name + "'",
                             VBOX_E_OBJECT_NOT_FOUND, file);
    }
    if (int status = configure_controller(ctx, *existing, o)) return status;
    // The attachments are moved while the controller still has its old name, since that name is
    // how they are found.
    if (!o.rename.empty()) {
        for (ATTACHMENT& a : m.attachments) {
            if (a.controller == existing->name) a.controller = o.rename;
        }
        existing->name = o.rename;
    }
    return EXIT_OK;
}

// A port of -1 means not given and is refused later, while the device simply defaults to 0.
// has_set_uuid keeps "--setuuid" with an empty value, which asks for a new UUID, apart from no
// such option at all.
struct ATTACH_OPTIONS {
    std::string controller, type, medium, set_uuid;
    long long port = -1, device = 0;
    bool has_set_uuid = false;
};

int read_attach_options(CONTEXT& ctx, ARG_READER& reader, ATTACH_OPTIONS& o) {
    std::string option;
    while (reader.next(option)) {
        if (option == "--forceunmount" || option == "--passthrough") continue;
        // These options have no effect, but each takes a value that must be consumed, or it would
        // be read as the next option.
        bool ignored_value = option == "--mtype" || option == "--nonrotational" ||
                             option == "--discard" || option == "--hotpluggable" ||
                             option == "--comment" || option == "--tempeject" ||
                             option == "--setparentuuid" || option == "--bandwidthgroup";
        bool known = ignored_value || option == "--storagectl" || option == "--port" ||
                     option == "--device" || option == "--type" || option == "--medium" ||
                     option == "--setuuid";
        if (!known) return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        std::string value;
        if (!reader.take_value(value)) return report_missing_value(ctx, option);
        if (option == "--storagectl")
            o.controller = value;
        else if (option == "--type")
            o.type = value;
        else if (option == "--medium")
            o.medium = value;
        else if (option == "--setuuid") {
            o.set_uuid = value;
            o.has_set_uuid = true;
        } else if (option == "--port" && !parse_number(value, 0, 1024, o.port)) {
            return report_syntax_error(ctx, "Invalid port number '" + value + "'");
        } else if (option == "--device" && !parse_number(value, 0, 1024, o.device)) {
            return report_syntax_error(ctx, "Invalid device number '" + value + "'");
        }
    }
    if (o.controller.empty()) {
        return report_syntax_error(ctx, "Storage controller name not specified");
    }
    // The parser accepts only numbers from 0 up, so a negative port can only be the initial -1.
    if (o.port < 0) return report_syntax_error(ctx, "Port not specified");
    if (o.medium.empty()) return report_syntax_error(ctx, "Medium not specified");
    if (!o.type.empty() && o.type != "hdd" && o.type != "dvddrive" && o.type != "fdd") {
        return report_syntax_error(ctx, "Invalid --type argument '" + o.type + "'");
    }
    return EXIT_OK;
}

// Carries out one attach or detach on the configuration in memory. It saves nothing itself:
// cmd_storageattach writes the machine and the registry once run has succeeded.
class ATTACHER {
public:
    ATTACHER(CONTEXT& ctx, HOME_STORE& store, MACHINE_CONFIG& m)
        : ctx_(ctx), store_(store), m_(m) {}
    int run(ATTACH_OPTIONS& o);

private:
    int detach(const ATTACH_OPTIONS& o);
    int resolve_medium(const ATTACH_OPTIONS& o, ATTACHMENT& a);
    int check_medium_free(const ATTACHMENT& a);
    int error(const std::string& message, uint32_t code) {
        return machine_error(ctx_, message, code, STORAGE_SOURCE);
    }

    CONTEXT& ctx_;
    HOME_STORE& store_;
    MACHINE_CONFIG& m_;
};

// Checks the controller and the slot first, since both attaching and detaching need them, and
// changes the attachments only after the medium has been resolved and found free.
int ATTACHER::run(ATTACH_OPTIONS& o) {
    STORAGE_CONTROLLER* c = m_.find_controller(o.controller);
    if (c == nullptr) {
        return error("Could not find a controller named '" + o.controller + "'",
                     VBOX_E_OBJECT_NOT_FOUND);
    }
    const BUS_KIND* bus = bus_by_name(c->bus);
    // On an IDE controller with 2 ports, port 1 and device 1 are the last valid pair; on a 30-port
    // SATA controller it is port 29 and device 0.
    if (o.port >= c->port_count || o.device >= bus->devices_per_port) {
        return error(
            "The port and/or device parameter are out of range: port=" + std::to_string(o.port) +
                " (must be in range [0, " + std::to_string(c->port_count - 1) +
                "]); device=" + std::to_string(o.device) + " (must be in range [0, " +
                std::to_string(bus->devices_per_port - 1) + "])",
            NS_ERROR_INVALID_ARG);
    }
    // Before the type checks, so detaching needs no --type.
    if (o.medium == "none") return detach(o);
    if (o.type.empty() && c->bus == "Floppy") o.type = "fdd";
    if (o.type.empty()) return report_syntax_error(ctx_, "Missing --type argument");
    // True when just one side holds: a floppy drive on another bus, or another device on the
    // floppy bus.
    if ((o.type == "fdd") != (c->bus == "Floppy")) {
        return error("Invalid device type '" + o.type + "' for the controller '" + c->name + "'",
                     NS_ERROR_INVALID_ARG);
    }
    ATTACHMENT a{c->name, static_cast<int>(o.port), static_cast<int>(o.device), o.type, "", ""};
    if (int status = resolve_medium(o, a)) return status;
    // Whatever occupied the slot is dropped without a message, so attaching to a used slot
    // replaces its medium.
    std::vector<ATTACHMENT> kept;
    for (const ATTACHMENT& other : m_.attachments) {
        bool same_place =
            other.controller == a.controller && other.port == a.port && other.device == a.device;
        if (!same_place) kept.push_back(other);
    }
    kept.push_back(a);
    m_.attachments = kept;
    return EXIT_OK;
}

// A slot holds at most one attachment, because run clears it before adding, so erasing the first
// match is enough. An empty slot is an error, not a silent success.
int ATTACHER::detach(const ATTACH_OPTIONS& o) {
    for (auto it = m_.attachments.begin(); it != m_.attachments.end(); ++it) {
        if (it->controller == o.controller && it->port == o.port && it->device == o.device) {
            m_.attachments.erase(it);
            return EXIT_OK;
        }
    }
    return error("No storage device attached to device slot " + std::to_string(o.device) +
                     " on port " + std::to_string(o.port) + " of controller '" + o.controller + "'",
                 VBOX_E_OBJECT_NOT_FOUND);
}

// Fills in the UUID and path of the attachment. An empty drive leaves both empty, which is allowed
// for DVD and floppy drives but not for hard disks.
int ATTACHER::resolve_medium(const ATTACH_OPTIONS& o, ATTACHMENT& a) {
    if (o.medium == "emptydrive") {
        if (a.type == "hdd") {
            return error("Cannot attach an empty drive as a hard disk", NS_ERROR_INVALID_ARG);
        }
        return EXIT_OK;
    }
    std::string source = o.medium;
    if (o.medium == "additions") {
        source = join_path(ctx_.home, "VBoxGuestAdditions_" + ctx_.version.dotted() + ".iso");
    }
    int status = EXIT_OK;
    bool registered_now = false;
    // The medium comes by way of the registry, which is why cmd_storageattach saves the registry
    // as well as the machine.
    MEDIUM* medium = open_medium(ctx_, store_.registry, medium_type_of_device(a.type), source,
                                 status, registered_now);
    if (medium == nullptr) return status;
    a.medium_uuid = medium->uuid;
    a.medium_path = medium->path;
    // Has to come before a new UUID is given: the other attachments still know the medium by its
    // old one and could not be matched afterwards.
    if (int busy = check_medium_free(a)) return busy;
    if (o.has_set_uuid && a.type == "hdd") {
        // An empty value keeps this freshly made UUID, and any other value must parse and then
        // replaces it. The medium and the attachment both get the result, so that they still refer
        // to each other.
        std::string uuid = new_uuid();
        if (!o.set_uuid.empty() && !parse_uuid(o.set_uuid, uuid)) {
            return report_syntax_error(ctx_, "Invalid UUID '" + o.set_uuid + "'");
        }
        medium->uuid = uuid;
        a.medium_uuid = uuid;
    }
    return EXIT_OK;
}

// A normal hard disk belongs to one machine and one slot at a time.
int ATTACHER::check_medium_free(const ATTACHMENT& a) {
    // DVD and floppy media may be used in several places at once, so the search is for hard disks
    // only.
    if (a.type != "hdd") return EXIT_OK;
    for (const ATTACHMENT& other : m_.attachments) {
        // Attaching a disk again to the slot it is already in is allowed, so that slot is left out
        // of the search.
        bool same_slot =
            other.controller == a.controller && other.port == a.port && other.device == a.device;
        if (other.medium_uuid == a.medium_uuid && !same_slot) {
            return error("Medium '" + a.medium_path + "' is already attached to port " +
                             std::to_string(other.port) + ", device " +
                             std::to_string(other.device) + " of controller '" + other.controller +
                             "' of this virtual machine",
                         VBOX_E_OBJECT_IN_USE);
        }
    }
    for (const REGISTERED_MACHINE& entry : store_.registry.machines) {
        MACHINE_CONFIG other;
        // This machine was already searched above, in its current form in memory. A machine whose
        // settings cannot be loaded is passed over, so it does not block the attachment.
        if (entry.uuid == m_.uuid || !load_machine(entry.settings_file, other) ||
            !other.uses_medium(a.medium_uuid)) {
            continue;
        }
        return error(
            "Cannot attach medium '" + a.medium_path + "' {" + a.medium_uuid +
                "}: medium is already associated with the current state of machine uuid {" +
                other.uuid + "}!",
            VBOX_E_OBJECT_IN_USE);
    }
    return EXIT_OK;
}

}  // namespace

// Reads all options before opening the store, so a syntax error is reported without looking at the
// machine. The configuration is saved once, after all changes have succeeded.
int cmd_storagectl(CONTEXT& ctx, const ARGS& args) {
    if (args.empty()) return report_syntax_error(ctx, "Not enough parameters");
    CONTROLLER_OPTIONS options;
    ARG_READER reader(args, 1);
    if (int status = read_controller_options(ctx, reader, options)) return status;
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!find_unlocked_machine(store, args[0], machine, status, STORAGE_SOURCE)) return status;
    if (int failed = change_controllers(ctx, machine, options)) return failed;
    return store.save(machine) ? EXIT_OK : EXIT_FAILED;
}

int cmd_storageattach(CONTEXT& ctx, const ARGS& args) {
    if (args.empty()) return report_syntax_error(ctx, "Not enough parameters");
    ATTACH_OPTIONS options;
    ARG_READER reader(args, 1);
    if (int status = read_attach_options(ctx, reader, options)) return status;
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!find_unlocked_machine(store, args[0], machine, status, STORAGE_SOURCE)) return status;
    ATTACHER attacher(ctx, store, machine);
    if (int failed = attacher.run(options)) return failed;
    // The registry is written only if the machine was saved, and the command succeeds only when
    // both writes do.
    return store.save(machine) && store.save_registry() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vboxsim
