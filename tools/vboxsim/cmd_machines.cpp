// "createvm", "registervm" and "unregistervm": machines entering and
// leaving the registry, and their settings files.
#include <cctype>
#include <cstdio>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/machine_engine.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_ostypes.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

struct CREATE_OPTIONS {
    std::string name;
    std::string base_folder;
    std::string os_type = "Other";
    std::string uuid;
    std::string groups;
    bool do_register = false;
};

int read_create_options(CONTEXT& ctx, const ARGS& args, CREATE_OPTIONS& options) {
    ARG_READER reader(args);
    std::string option;
    while (reader.next(option)) {
        std::string value;
        if (option == "--register") {
            options.do_register = true;
            continue;
        }
        if (option == "--default") continue;
        bool known = option == "--name" || option == "--basefolder" || option == "--ostype" ||
                     option == "--uuid" || option == "--groups";
        if (!known) return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        if (!reader.take_value(value)) return report_missing_value(ctx, option);
        if (option == "--name")
            options.name = value;
        else if (option == "--basefolder")
            options.base_folder = absolute_path(value);
        else if (option == "--ostype")
            options.os_type = value;
        else if (option == "--uuid")
            options.uuid = value;
        else
            options.groups = value;
    }
    if (options.name.empty()) return report_syntax_error(ctx, "Parameter --name is required");
    return EXIT_OK;
}

// Twelve characters without separators: the fixed prefix plus the first six digits of a fresh
// UUID. The first group of a UUID has eight hex digits, so the six taken never include a hyphen. A
// UUID starting with 3fa9c1d2 gives 0800273FA9C1.
std::string random_mac_address() {
    std::string uuid = new_uuid();
    std::string mac = "080027" + uuid.substr(0, 6);
    // The cast to unsigned char matters because toupper is undefined for negative char values.
    for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return mac;
}

// A machine of that identifier is registered already; `line` is where
// VBoxManage reports it for this command.
int report_uuid_taken(const CONTEXT& ctx, const std::string& name, const std::string& uuid,
                      int line) {
    API_ERROR error{"Cannot register the machine '" + name + "' because a machine with UUID {" +
                        uuid + "} already exists",
                    VBOX_E_OBJECT_IN_USE,
                    "VirtualBox",
                    "IVirtualBox",
                    "RegisterMachine(machine)",
                    "VBoxManageMisc.cpp",
                    line};
    return report_api_error(ctx, error);
}

int check_new_machine(CONTEXT& ctx, HOME_STORE& store, const CREATE_OPTIONS& options,
                      MACHINE_CONFIG& machine) {
    if (!is_valid_os_type(options.os_type)) {
        return report_invalid_argument(ctx, "Guest OS type '" + options.os_type + "' is invalid",
                                       "VirtualBox", "IVirtualBox", "CreateMachine(...)",
                                       "VBoxManageMisc.cpp");
    }
    machine.uuid = new_uuid();
    if (!options.uuid.empty() && !parse_uuid(options.uuid, machine.uuid)) {
        return report_syntax_error(ctx, "Invalid UUID format " + options.uuid);
    }
    if (store.registry.find_machine_by_uuid(machine.uuid) != nullptr) {
        return report_uuid_taken(ctx, options.name, machine.uuid, 415);
    }
    if (ganto_file_or_symlink_exists(machine.settings_file.c_str())) {
        API_ERROR error{"Machine settings file '" + machine.settings_file + "' already exists",
                        VBOX_E_FILE_ERROR,
                        "Machine",
                        "IMachine",
                        "CreateMachine(bstrSettingsFile.raw(), ...)",
                        "VBoxManageMisc.cpp",
                        371};
        return report_api_error(ctx, error);
    }
    return EXIT_OK;
}

// Hard disks still attached go with a machine deleted by --delete, unless
// another registered machine uses them too; other media are only detached.
void delete_attached_disks(HOME_STORE& store, const MACHINE_CONFIG& machine) {
    for (const ATTACHMENT& a : machine.attachments) {
        if (a.type != "hdd" || a.medium_uuid.empty()) continue;
        bool shared = false;
        for (const REGISTERED_MACHINE& other : store.registry.machines) {
            MACHINE_CONFIG config;
            if (other.uuid != machine.uuid && load_machine(other.settings_file, config) &&
                config.uses_medium(a.medium_uuid)) {
                shared = true;
            }
        }
        if (shared) continue;
        remove_file(a.medium_path);
        store.registry.remove_medium(a.medium_uuid);
    }
}

void delete_machine_files(const MACHINE_CONFIG& machine) {
    remove_file(machine.settings_file);
    remove_file(machine.settings_file + "-prev");
    for (const std::string& name : list_directory(machine.log_folder())) {
        if (name.compare(0, 8, "VBox.log") == 0) {
            remove_file(join_path(machine.log_folder(), name));
        }
    }
    remove_empty_directory(machine.log_folder());
    remove_empty_directory(machine.snapshot_folder());
    remove_empty_directory(machine.folder());
}

// A machine without its settings file has nothing to delete; it only
// leaves the registry.
int unregister_inaccessible(CONTEXT& ctx, HOME_STORE& store, const REGISTERED_MACHINE& entry) {
    const std::string uuid = entry.uuid;
    store.registry.remove_machine(uuid);
    if (!store.save_registry()) return EXIT_FAILED;
    service_log(ctx, "Unregistered inaccessible machine {" + uuid + "}");
    return EXIT_OK;
}

}  // namespace

int cmd_createvm(CONTEXT& ctx, const ARGS& args) {
    CREATE_OPTIONS options;
    if (int status = read_create_options(ctx, args, options)) return status;
    if (options.base_folder.empty()) {
        options.base_folder = join_path(parent_directory(ctx.home), "VirtualBox VMs");
    }
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    machine.settings_file = settings_file_for(options.base_folder, options.name);
    if (int status = check_new_machine(ctx, store, options, machine)) return status;
    machine.name = options.name;
    machine.os_type = options.os_type;
    machine.state_time = wall_seconds();
    machine.settings["macaddress1"] = random_mac_address();
    if (!options.groups.empty()) machine.settings["groups"] = options.groups;
    if (!store.save(machine)) return EXIT_FAILED;
    if (options.do_register) {
        store.registry.machines.push_back({machine.uuid, machine.name, machine.settings_file});
        if (!store.save_registry()) return EXIT_FAILED;
        service_log(ctx, "Registered machine '" + machine.name + "' {" + machine.uuid + "}");
    }
    print_out("Virtual machine '" + machine.name + "' is created" +
              (options.do_register ? " and registered" : "") + ".\nUUID: " + machine.uuid +
              "\nSettings file: '" + machine.settings_file + "'\n");
    return EXIT_OK;
}

int cmd_registervm(CONTEXT& ctx, const ARGS& args) {
    if (args.size() != 1) {
        return report_syntax_error(
            ctx, args.empty() ? "Missing settings file" : "Invalid parameter '" + args[1] + "'");
    }
    std::string path = absolute_path(args[0]);
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    if (!load_machine(path, machine)) {
        API_ERROR error{"Runtime error opening '" + path + "' for reading: -102 (File not found.).",
                        NS_ERROR_FAILURE,
                        "Machine",
                        "IMachine",
                        "OpenMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())",
                        "VBoxManageMisc.cpp",
                        187};
        return report_api_error(ctx, error);
    }
    if (store.registry.find_machine_by_uuid(machine.uuid) != nullptr) {
        return report_uuid_taken(ctx, machine.name, machine.uuid, 195);
    }
    bool changed = false;
    for (ATTACHMENT& a : machine.attachments) {
        if (a.medium_uuid.empty()) continue;
        MEDIUM* known = store.registry.find_medium_by_path(a.medium_path);
        std::string type = a.type == "dvddrive" ? "dvd" : (a.type == "fdd" ? "floppy" : "hdd");
        if (known == nullptr) {
            store.registry.media.push_back({a.medium_uuid, type, a.medium_path});
        } else if (known->uuid != a.medium_uuid) {
            a.medium_uuid = known->uuid;
            changed = true;
        }
    }
    machine.settings_file = path;
    if (changed && !store.save(machine)) return EXIT_FAILED;
    store.registry.machines.push_back({machine.uuid, machine.name, path});
    if (!store.save_registry()) return EXIT_FAILED;
    service_log(ctx, "Registered machine '" + machine.name + "' {" + machine.uuid + "} from '" +
                         path + "'");
    return EXIT_OK;
}

int cmd_unregistervm(CONTEXT& ctx, const ARGS& args) {
    std::string target;
    bool delete_files = false;
    for (const std::string& arg : args) {
        if (arg == "--delete" || arg == "--delete-all")
            delete_files = true;
        else if (target.empty() && arg.compare(0, 2, "--") != 0)
            target = arg;
        else
            return report_syntax_error(ctx, "Invalid parameter '" + arg + "'");
    }
    if (target.empty()) return report_syntax_error(ctx, "VM name required");
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    if (REGISTERED_MACHINE* entry = store.registry.find_machine(target);
        entry && !is_file_follow_symlinks(entry->settings_file.c_str())) {
        return unregister_inaccessible(ctx, store, *entry);
    }
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(target, machine, status, "VBoxManageMisc.cpp")) return status;
    RUNTIME_RECORD record;
    if (load_live_session(ctx, machine, record)) {
        API_ERROR error{
            "Cannot unregister the machine '" + machine.name + "' while it is locked",
            VBOX_E_INVALID_OBJECT_STATE,
            "Machine",
            "IMachine",
            "Unregister(CleanupMode_DetachAllReturnHardDisksOnly, ComSafeArrayAsOutParam(aMedia))",
            "VBoxManageMisc.cpp",
            258};
        return report_api_error(ctx, error);
    }
    store.registry.remove_machine(machine.uuid);
    if (delete_files) {
        engine_of(ctx).remove_machine_files(ctx, machine);
        delete_attached_disks(store, machine);
        delete_machine_files(machine);
    }
    if (!store.save_registry()) return EXIT_FAILED;
    service_log(ctx, "Unregistered machine '" + machine.name + "' {" + machine.uuid + "}" +
                         (delete_files ? " and deleted its files" : ""));
    store.release();
    if (delete_files) print_progress_success();
    return EXIT_OK;
}

}  // namespace vboxsim
