// "closemedium", "showhdinfo" and "showmediuminfo": the open media of the
// home, which machines use them, and closing (and deleting) them.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_media.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// Reads the settings file of each registered machine afresh and keeps the machines that use the
// medium, in registry order. A machine whose settings cannot be loaded is left out and so does not
// count as a user. show_medium prints the result, and cmd_closemedium refuses to close while it is
// not empty.
std::vector<MACHINE_CONFIG> machines_using(HOME_STORE& store, const std::string& medium_uuid) {
    std::vector<MACHINE_CONFIG> users;
    for (const REGISTERED_MACHINE& entry : store.registry.machines) {
        MACHINE_CONFIG machine;
        if (load_machine(entry.settings_file, machine) && machine.uses_medium(medium_uuid)) {
            users.push_back(machine);
        }
    }
    return users;
}

// Text already as long as the width comes back unchanged, never cut. "Current size on disk:" has
// 21 characters, so width 22 leaves one blank before the value.
std::string label(const std::string& text, size_t width) {
    std::string padded = text;
    while (padded.size() < width) padded += ' ';
    return padded;
}

// Every snapshot of the machine is listed after its name, whether or not that snapshot holds the
// medium.
std::string in_use_line(const MACHINE_CONFIG& machine) {
    std::string line = machine.name + " (UUID: " + machine.uuid + ")";
    for (const SNAPSHOT& s : machine.snapshots) line += " [" + s.name + " (UUID: " + s.uuid + ")]";
    return line;
}

// Only the first user carries the heading; later ones get blanks of the same width, so the names
// line up. With no users the result is empty, which lets both layouts append it without a test.
std::string in_use_block(const std::vector<MACHINE_CONFIG>& users, size_t width) {
    std::string text;
    for (size_t i = 0; i < users.size(); ++i) {
        text += label(i == 0 ? "In use by VMs:" : "", width) + in_use_line(users[i]) + "\n";
    }
    return text;
}

// Rounds down to whole megabytes, so 1572864 bytes print as "1 MBytes". A negative size prints as
// 0.
std::string megabytes(long long bytes) {
    return std::to_string(bytes < 0 ? 0 : bytes / (1024 * 1024)) + " MBytes";
}

// Layout for releases before 4.3, with values starting in column 22. The file's size on disk
// serves as both the logical and the current size.
std::string old_layout(const MEDIUM& medium, const std::vector<MACHINE_CONFIG>& users,
                       bool accessible) {
    long long size = file_size(medium.path);
    std::string t = label("UUID:", 22) + medium.uuid + "\n";
    t += label("Accessible:", 22) + (accessible ? "yes" : "no") + "\n";
    if (!accessible) {
        t += label("Access Error:", 22) + "Could not open the medium '" + medium.path + "'.\n";
    }
    t += label("Logical size:", 22) + megabytes(size) + "\n";
    t += label("Current size on disk:", 22) + megabytes(size) + "\n";
    t += label("Type:", 22) + "normal (base)\n";
    t += label("Storage format:", 22) + storage_format_of(medium.path) + "\n";
    t += label("Format variant:", 22) + "dynamic default\n";
    t += in_use_block(users, 22);
    t += label("Location:", 22) + medium.path + "\n";
    return t;
}

// Layout from 4.3 on, with values starting in column 16. It takes the context as well, because one
// line depends on the release.
std::string new_layout(const CONTEXT& ctx, const MEDIUM& medium,
                       const std::vector<MACHINE_CONFIG>& users, bool accessible) {
    long long size = file_size(medium.path);
    std::string t = label("UUID:", 16) + medium.uuid + "\n";
    t += label("Parent UUID:", 16) + "base\n";
    t += label("State:", 16) + (accessible ? "created" : "inaccessible") + "\n";
    if (!accessible) {
        // The second line of the error gets an empty label, which pads it to the same column as
        // the first.
        t += label("Access Error:", 16) + "Could not open the medium '" + medium.path + "'.\n" +
             label("", 16) + "VD: error VERR_FILE_NOT_FOUND opening image file '" + medium.path +
             "' (VERR_FILE_NOT_FOUND)\n";
    }
    t += label("Type:", 16) + "normal (base)\n";
    t += label("Location:", 16) + medium.path + "\n";
    t += label("Storage format:", 16) + storage_format_of(medium.path) + "\n";
    t += label("Format variant:", 16) + "dynamic default\n";
    t += label("Capacity:", 16) + megabytes(size) + "\n";
    t += label("Size on disk:", 16) + megabytes(size) + "\n";
    if (ctx.version.at_least(5, 0)) t += label("Encryption:", 16) + "disabled\n";
    t += in_use_block(users, 16);
    return t;
}

// Shared by both show commands: it finds the medium, saves the registry if the lookup added to it,
// collects the users and prints the layout of the simulated release.
int show_medium(CONTEXT& ctx, const std::string& medium_type, const std::string& path_or_uuid) {
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    int status = EXIT_OK;
    bool registered_now = false;
    MEDIUM* medium =
        open_medium(ctx, store.registry, medium_type, path_or_uuid, status, registered_now);
    if (medium == nullptr) return status;
    // A copy of the record, so the steps after the save do not depend on the pointer that
    // open_medium returned.
    MEDIUM shown = *medium;
    // Showing a medium can register it; only then is the registry written, so showing a known
    // medium leaves it as it was.
    if (registered_now && !store.save_registry()) return EXIT_FAILED;
    std::vector<MACHINE_CONFIG> users = machines_using(store, shown.uuid);
    // A medium whose file is gone is still shown, as inaccessible, and the command still returns
    // EXIT_OK.
    bool accessible = is_file_follow_symlinks(shown.path.c_str());
    print_out(ctx.version.at_least(4, 3) ? new_layout(ctx, shown, users, accessible)
                                         : old_layout(shown, users, accessible));
    return EXIT_OK;
}

int report_still_attached(const CONTEXT& ctx, const MEDIUM& medium, size_t machines) {
    API_ERROR error{"Medium '" + medium.path +
                        "' cannot be closed because it is still attached to " +
                        std::to_string(machines) + " virtual machines",
                    VBOX_E_OBJECT_IN_USE,
                    "Medium",
                    "IMedium",
                    "Close()",
                    "VBoxManageDisk.cpp",
                    1810};
    return report_api_error(ctx, error);
}

}  // namespace

int cmd_showhdinfo(CONTEXT& ctx, const ARGS& args) {
    if (args.size() != 1) {
        // The size is neither 0 nor 1 in the second case, so args[1] exists and is the first
        // surplus argument.
        return report_syntax_error(ctx, args.empty() ? "Disk name or UUID required"
                                                     : "Invalid parameter '" + args[1] + "'");
    }
    return show_medium(ctx, "hdd", args[0]);
}

int cmd_showmediuminfo(CONTEXT& ctx, const ARGS& args) {
    // Before 5.0 the command is answered like an unknown one, before its arguments are looked at.
    if (!ctx.version.at_least(5, 0)) {
        return report_syntax_error(ctx, "Invalid command 'showmediuminfo'");
    }
    std::string type = "hdd";
    size_t index = 0;
    // The type word is optional and counts only in first place: "dvd a.iso" gives type "dvd" and
    // index 1, while "a.vdi" alone keeps "hdd" and index 0.
    if (!args.empty() && (args[0] == "disk" || args[0] == "dvd" || args[0] == "floppy")) {
        type = args[0] == "disk" ? "hdd" : args[0];
        index = 1;
    }
    // Exactly one argument must follow the type, so a lone "disk" is read as the type and fails
    // here for want of a name.
    if (args.size() != index + 1) return report_syntax_error(ctx, "Medium name or UUID required");
    return show_medium(ctx, type, args[index]);
}

int cmd_closemedium(CONTEXT& ctx, const ARGS& args) {
    std::string type = "hdd";
    std::string target;
    bool delete_file = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first argument can be a type word, so in "dvd dvd" the second one is taken as
        // the medium's name.
        bool type_word = i == 0 && (arg == "disk" || arg == "dvd" || arg == "floppy");
        if (arg == "--delete")
            delete_file = true;
        else if (type_word)
            type = arg == "disk" ? "hdd" : arg;
        else if (target.empty() && arg.compare(0, 2, "--") != 0)
            target = arg;
        else
            return report_syntax_error(ctx, "Invalid parameter '" + arg + "'");
    }
    if (target.empty()) return report_syntax_error(ctx, "Disk name or UUID required");
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    int status = EXIT_OK;
    bool registered_now = false;
    MEDIUM* medium = open_medium(ctx, store.registry, type, target, status, registered_now);
    if (medium == nullptr) return status;
    // The copy keeps the uuid and path for the file deletion and the log line, which come after
    // the entry has left the registry.
    MEDIUM closed = *medium;
    std::vector<MACHINE_CONFIG> users = machines_using(store, closed.uuid);
    // The check comes before the entry, the file or the saved registry is touched, so a refused
    // close changes none of them here.
    if (!users.empty()) return report_still_attached(ctx, closed, users.size());
    store.registry.remove_medium(closed.uuid);
    if (delete_file) remove_file(closed.path);
    // Saved whether or not open_medium has just registered the medium, since the removal itself
    // must be stored. The log line and the progress output follow only a successful save.
    if (!store.save_registry()) return EXIT_FAILED;
    service_log(ctx,
                "Closed medium '" + closed.path + "'" + (delete_file ? " and deleted it" : ""));
    store.release();
    if (delete_file) print_progress_success();
    return EXIT_OK;
}

}  // namespace vboxsim
