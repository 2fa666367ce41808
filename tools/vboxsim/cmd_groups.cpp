// "bandwidthctl" and "sharedfolder": a machine's bandwidth groups and the
// host folders it shares with the guest.
#include <cctype>
#include <cstdlib>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_store.h"

namespace vboxsim {

namespace {

// "<number>[k|m|g|K|M|G]": lower case are bits, upper case bytes; no
// suffix means megabytes.
bool parse_limit(const std::string& text, long long& bytes) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // At least one digit and at most one character after the digits are allowed: "10M" passes,
    // while "M" and "10MB" are refused.
    if (digits == 0 || digits + 1 < text.size()) return false;
    long long value = std::atoll(text.substr(0, digits).c_str());
    char unit = digits < text.size() ? text[digits] : 'M';
    // The bit units are divided by 8 to give bytes, and all steps are 1024. "100m" becomes 100 *
    // 131072 = 13107200 bytes, and a plain "20" becomes 20 * 1048576 = 20971520.
    long long multiplier = 0;
    switch (unit) {
        case 'k':
            multiplier = 1024LL / 8;
            break;
        case 'm':
            multiplier = 1024LL * 1024 / 8;
            break;
        case 'g':
            multiplier = 1024LL * 1024 * 1024 / 8;
            break;
        case 'K':
            multiplier = 1024LL;
            break;
        case 'M':
            multiplier = 1024LL * 1024;
            break;
        case 'G':
            multiplier = 1024LL * 1024 * 1024;
            break;
        default:
            return false;
    }
    bytes = value * multiplier;
    return true;
}

// Moves to a larger unit only while the division leaves no remainder, so the text is always exact.
// 20971520 gives "20 Mbytes/sec", while 13107200 stops at "12800 Kbytes/sec", as 12800 is no
// multiple of 1024.
std::string limit_text(long long bytes) {
    const char* units[] = {"bytes", "Kbytes", "Mbytes", "Gbytes"};
    int unit = 0;
    // The lower bound also stops zero, which divides evenly for ever, from being shown in Gbytes.
    // The limit of 3 keeps the index inside the table.
    while (unit < 3 && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + units[unit] + "/sec";
}

int group_error(const CONTEXT& ctx, const std::string& message, uint32_t code) {
    API_ERROR error{message,
                    code,
                    "BandwidthControl",
                    "IBandwidthControl",
                    "CreateBandwidthGroup(name.raw(), type, limit)",
                    "VBoxManageBandwidthControl.cpp",
                    164};
    return report_api_error(ctx, error);
}

bool group_in_use(const MACHINE_CONFIG& m, const std::string& name) {
    for (const auto& s : m.settings) {
        // The 17 characters compared are the whole prefix, so the setting of any adapter number
        // counts as a use of the group.
        if (s.first.compare(0, 17, "nicbandwidthgroup") == 0 && s.second == name) return true;
    }
    return false;
}

// Brings a running machine's adapter-1 limit in line with its settings.
void update_running_limit(const CONTEXT& ctx, MACHINE_CONFIG& m) {
    RUNTIME_RECORD record;
    // Without a live session there is no record to adjust; the saved settings are enough.
    if (!load_live_session(ctx, m, record)) return;
    BANDWIDTH_GROUP* group = m.find_bandwidth_group(m.setting("nicbandwidthgroup1"));
    // A limit of 0 is stored when adapter 1 names no existing group. This runs after each
    // successful change, even one to a group that adapter 1 does not use, and then writes the same
    // limit again.
    record.net_limit = group != nullptr ? group->limit_bytes : 0;
    if (save_runtime(ctx.home, m.uuid, record)) wake_machine_process(record);
}

// Fills the caller's variables and leaves those of absent options alone. Which options are
// required depends on the action, so change_group() checks that. If an option is repeated, the
// last one counts.
int read_group_options(const CONTEXT& ctx, ARG_READER& reader, std::string& type, long long& limit,
                       bool& has_limit) {
    std::string option;
    while (reader.next(option)) {
        std::string value;
        if (option != "--type" && option != "--limit") {
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        }
        if (!reader.take_value(value)) return report_missing_value(ctx, option);
        if (option == "--type") {
            std::string lower = to_lower(value);
            if (lower != "network" && lower != "disk") {
                return report_syntax_error(ctx, "Invalid bandwidth group type '" + value + "'");
            }
            // The type is accepted in any case but stored in one spelling, which list_groups()
            // prints as it is.
            type = lower == "network" ? "Network" : "Disk";
        } else if (!(has_limit = parse_limit(value, limit))) {
            return report_syntax_error(ctx, "Invalid limit value '" + value + "'");
        }
    }
    return EXIT_OK;
}

int list_groups(MACHINE_CONFIG& m, bool machine_readable) {
    std::string t;
    for (const BANDWIDTH_GROUP& g : m.bandwidth_groups) {
        // The machine-readable form gives the limit in plain bytes, without the unit conversion
        // used for people.
        if (machine_readable) {
            t += "name=\"" + g.name + "\"\ntype=\"" + g.type +
                 "\"\nmaxbytespersec=" + std::to_string(g.limit_bytes) + "\n";
        } else {
            t += "Name: '" + g.name + "', Type: " + g.type +
                 ", Limit: " + limit_text(g.limit_bytes) + "\n";
        }
    }
    // Only the readable form marks an empty list; the machine-readable one prints nothing.
    if (t.empty() && !machine_readable) t = "<none>\n";
    print_out(t);
    return EXIT_OK;
}

int change_group(const CONTEXT& ctx, MACHINE_CONFIG& m, const std::string& action,
                 const std::string& name, ARG_READER& reader) {
    std::string type;
    long long limit = 0;
    bool has_limit = false;
    // The options are read before the group is looked up, so a malformed option is reported even
    // when the group does not exist. A status other than zero stops here.
    if (int status = read_group_options(ctx, reader, type, limit, has_limit)) return status;
    // Points into the machine's own list, so "set" changes the group in place. It must not be used
    // after the list has grown or shrunk.
    BANDWIDTH_GROUP* group = m.find_bandwidth_group(name);
    if (action == "add") {
        if (type.empty() || !has_limit) {
            return report_syntax_error(ctx, "Parameters --type and --limit are required");
        }
        if (group != nullptr) {
            return group_error(ctx, "Bandwidth group named '" + name + "' already exists",
                               VBOX_E_OBJECT_IN_USE);
        }
        m.bandwidth_groups.push_back({name, type, limit});
        return EXIT_OK;
    }
    // From here on the action is "set" or "remove", and both need an existing group.
    if (group == nullptr) {
        return group_error(ctx, "The bandwidth group '" + name + "' does not exist",
                           VBOX_E_OBJECT_NOT_FOUND);
    }
    if (action == "set") {
        if (!has_limit) return report_syntax_error(ctx, "Parameter --limit is required");
        group->limit_bytes = limit;
        return EXIT_OK;
    }
    // Only "remove" gets this far. A group that an adapter still names is kept, so that no setting
    // is left pointing at a missing group.
    if (group_in_use(m, name)) {
        return group_error(ctx, "The bandwidth group '" + name + "' is currently in use",
                           VBOX_E_OBJECT_IN_USE);
    }
    for (auto it = m.bandwidth_groups.begin(); it != m.bandwidth_groups.end(); ++it) {
        if (it->name == name) {
            m.bandwidth_groups.erase(it);
            // The erase invalidates the iterator, so the loop must end here.
            break;
        }
    }
    return EXIT_OK;
}

struct FOLDER_OPTIONS {
    std::string name, host_path;
    bool read_only = false, auto_mount = false, transient = false;
};

// Checks only what adding and removing have in common, the name. The host path is needed for
// adding alone and is checked in change_folders().
int read_folder_options(const CONTEXT& ctx, ARG_READER& reader, FOLDER_OPTIONS& o) {
    std::string option;
    while (reader.next(option)) {
        if (option == "--readonly")
            o.read_only = true;
        else if (option == "--automount")
            o.auto_mount = true;
        else if (option == "--transient")
            o.transient = true;
        else if (option == "--name" || option == "--hostpath" || option == "--auto-mount-point") {
            std::string value;
            // The value is taken for all three options, so that it is not read as the next option;
            // the one for --auto-mount-point is not kept.
            if (!reader.take_value(value)) return report_missing_value(ctx, option);
            if (option == "--name")
                o.name = value;
            else if (option == "--hostpath")
                o.host_path = absolute_path(value);
        } else {
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        }
    }
    if (o.name.empty()) return report_syntax_error(ctx, "Shared folder name required");
    return EXIT_OK;
}

int folder_error(const CONTEXT& ctx, const std::string& message, uint32_t code) {
    API_ERROR error{message,
                    code,
                    "Machine",
                    "IMachine",
                    "CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), ...)",
                    "VBoxManageMisc.cpp",
                    1098};
    return report_api_error(ctx, error);
}

int change_folders(const CONTEXT& ctx, MACHINE_CONFIG& m, bool add, const FOLDER_OPTIONS& o) {
    // The end iterator stands for "not found", which is an error when removing and the required
    // result when adding.
    auto found = m.shared_folders.end();
    for (auto it = m.shared_folders.begin(); it != m.shared_folders.end(); ++it) {
        if (it->name == o.name) found = it;
    }
    if (add) {
        if (o.host_path.empty()) {
            return report_syntax_error(ctx, "Shared folder host path required");
        }
        if (found != m.shared_folders.end()) {
            return folder_error(ctx, "Shared folder named '" + o.name + "' already exists",
                                VBOX_E_OBJECT_IN_USE);
        }
        // The push may move the list's elements, so the iterator found above is not used after it.
        m.shared_folders.push_back({o.name, o.host_path, o.read_only, o.auto_mount});
        return EXIT_OK;
    }
    if (found == m.shared_folders.end()) {
        return folder_error(ctx, "Could not find a shared folder named '" + o.name + "'.",
                            VBOX_E_OBJECT_NOT_FOUND);
    }
    m.shared_folders.erase(found);
    return EXIT_OK;
}

}  // namespace

int cmd_bandwidthctl(CONTEXT& ctx, const ARGS& args) {
    // For versions below 4.2 the command is reported as unknown, before its arguments are looked
    // at.
    if (!ctx.version.at_least(4, 2)) {
        return report_syntax_error(ctx, "Invalid command 'bandwidthctl'");
    }
    if (args.size() < 2) return report_syntax_error(ctx, "Not enough parameters");
    const std::string& action = args[1];
    bool is_list = action == "list";
    if (!is_list && action != "add" && action != "set" && action != "remove") {
        return report_syntax_error(ctx, "Invalid parameter '" + action + "'");
    }
    // Only listing works without a group name; the other actions take it as the third argument,
    // and their options start after it.
    if (!is_list && args.size() < 3) {
        return report_syntax_error(ctx, "Bandwidth group name required");
    }
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(args[0], machine, status, "VBoxManageBandwidthControl.cpp")) {
        return status;
    }
    // Listing returns before the save, so it changes neither the settings nor a running machine.
    if (is_list) return list_groups(machine, args.size() > 2 && args[2] == "--machinereadable");
    ARG_READER reader(args, 3);
    // The change is made to the machine loaded here. On an error the command returns before the
    // save, and the stored settings stay as they were.
    if (int failed = change_group(ctx, machine, action, args[2], reader)) return failed;
    if (!store.save(machine)) return EXIT_FAILED;
    // A running machine is told only after the settings are saved, so it never gets a limit that
    // failed to be stored.
    update_running_limit(ctx, machine);
    return EXIT_OK;
}

int cmd_sharedfolder(CONTEXT& ctx, const ARGS& args) {
    // The action comes first and the machine second here, the reverse of bandwidthctl.
    if (args.size() < 2 || (args[0] != "add" && args[0] != "remove")) {
        return report_syntax_error(
            ctx, args.empty() ? "Not enough parameters" : "Invalid parameter '" + args[0] + "'");
    }
    FOLDER_OPTIONS options;
    ARG_READER reader(args, 2);
    // Options are checked before the store is opened, so a wrong command line fails without
    // touching the home.
    if (int status = read_folder_options(ctx, reader, options)) return status;
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(args[1], machine, status, "VBoxManageMisc.cpp")) return status;
    // A permanent folder requires the machine to be unlocked; --transient skips that check, so it
    // can be used while a session is open.
    if (!options.transient && !require_unlocked(ctx, machine, status, "VBoxManageMisc.cpp")) {
        return status;
    }
    if (int failed = change_folders(ctx, machine, args[0] == "add", options)) return failed;
    return store.save(machine) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vboxsim
