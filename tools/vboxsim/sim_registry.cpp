// The global registry of one VirtualBox home.
#include "tools/vboxsim/sim_registry.h"

#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_record.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

// Keeps the lists of machines and media in memory and converts them to and from one record file
// per home. Lookups scan the vectors in order and return pointers into them, which adding or
// removing entries can invalidate. A search text that parses as a UUID is compared with UUIDs
// alone; other text is taken as a machine name or a medium path. Changes reach the disk when
// save_registry rewrites the whole file.
REGISTERED_MACHINE* REGISTRY::find_machine(const std::string& name_or_uuid) {
    std::string uuid;
    if (parse_uuid(name_or_uuid, uuid)) return find_machine_by_uuid(uuid);
    // An inaccessible machine (its settings file gone) has no name VirtualBox
    // could know it by; only its UUID finds it.
    for (REGISTERED_MACHINE& machine : machines) {
        bool accessible = is_file_follow_symlinks(machine.settings_file.c_str());
        if (machine.name == name_or_uuid && accessible) return &machine;
    }
    return nullptr;
}

REGISTERED_MACHINE* REGISTRY::find_machine_by_uuid(const std::string& uuid) {
    for (REGISTERED_MACHINE& machine : machines) {
        if (machine.uuid == uuid) return &machine;
    }
    return nullptr;
}

bool REGISTRY::remove_machine(const std::string& uuid) {
    for (auto it = machines.begin(); it != machines.end(); ++it) {
        if (it->uuid == uuid) {
            // erase invalidates the iterator, so the loop must not go on after it; later entries
            // also move down one place.
            machines.erase(it);
            return true;
        }
    }
    return false;
}

MEDIUM* REGISTRY::find_medium_by_path(const std::string& path) {
    for (MEDIUM& medium : media) {
        // An exact text comparison, so the path has to be in the absolute form that entries are
        // stored in.
        if (medium.path == path) return &medium;
    }
    return nullptr;
}

MEDIUM* REGISTRY::find_medium_by_uuid(const std::string& uuid) {
    for (MEDIUM& medium : media) {
        if (medium.uuid == uuid) return &medium;
    }
    return nullptr;
}

MEDIUM* REGISTRY::find_medium(const std::string& path_or_uuid) {
    std::string uuid;
    if (parse_uuid(path_or_uuid, uuid)) return find_medium_by_uuid(uuid);
    // Made absolute first, so that a relative path finds the entry stored for the same file.
    return find_medium_by_path(absolute_path(path_or_uuid));
}

bool REGISTRY::remove_medium(const std::string& uuid) {
    for (auto it = media.begin(); it != media.end(); ++it) {
        if (it->uuid == uuid) {
            media.erase(it);
            return true;
        }
    }
    return false;
}

std::string registry_path(const std::string& home) { return join_path(home, "vboxsim/registry"); }

bool load_registry(const std::string& home, REGISTRY& registry) {
    // Clears what the caller's object held, so entries from an earlier load are not doubled.
    registry = REGISTRY();
    std::string text;
    if (!read_file(registry_path(home), text)) {
        // Tells a missing file (success, empty registry) from one that exists but cannot be read.
        // Without this difference a caller could save an empty registry over the existing one.
        return !ganto_file_or_symlink_exists(registry_path(home).c_str());
    }
    for (const RECORD& record : parse_records(text)) {
        const std::string& kind = field(record, 0);
        // The header record and unknown kinds match neither branch and are skipped. The field
        // order must stay the same as in save_registry.
        if (kind == "machine") {
            registry.machines.push_back({field(record, 1), field(record, 2), field(record, 3)});
        } else if (kind == "medium") {
            registry.media.push_back({field(record, 1), field(record, 2), field(record, 3)});
        }
    }
    return true;
}

bool save_registry(const std::string& home, const REGISTRY& registry) {
    std::string text = format_record({"vboxsim-registry", "1"});
    for (const REGISTERED_MACHINE& m : registry.machines) {
        text += format_record({"machine", m.uuid, m.name, m.settings_file});
    }
    for (const MEDIUM& m : registry.media) {
        text += format_record({"medium", m.uuid, m.type, m.path});
    }
    // The file is written only once its folder could be made; a failure of either step gives
    // false.
    return make_directories(join_path(home, "vboxsim")) &&
           write_file_atomic(registry_path(home), text);
}

}  // namespace vboxsim
