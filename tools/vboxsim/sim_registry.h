// The global registry of one VirtualBox home: which machines are registered
// (and where their settings files are) and which media are open.
#ifndef TOOLS_VBOXSIM_SIM_REGISTRY_H
#define TOOLS_VBOXSIM_SIM_REGISTRY_H

#include <string>
#include <vector>

namespace vboxsim {

struct REGISTERED_MACHINE {
    std::string uuid;
    std::string name;
    std::string settings_file;
};

struct MEDIUM {
    std::string uuid;
    std::string type;  // "hdd", "dvd" or "floppy"
    std::string path;  // absolute
};

struct REGISTRY {
    std::vector<REGISTERED_MACHINE> machines;
    std::vector<MEDIUM> media;

    // By UUID when `name_or_uuid` reads as one, otherwise by name among the
    // machines whose settings file is there.
    REGISTERED_MACHINE* find_machine(const std::string& name_or_uuid);
    REGISTERED_MACHINE* find_machine_by_uuid(const std::string& uuid);
    bool remove_machine(const std::string& uuid);
    MEDIUM* find_medium_by_path(const std::string& path);
    MEDIUM* find_medium_by_uuid(const std::string& uuid);
    // By UUID or absolute path.
    MEDIUM* find_medium(const std::string& path_or_uuid);
    bool remove_medium(const std::string& uuid);
};

std::string registry_path(const std::string& home);
// A missing file is an empty registry.
[[nodiscard]] bool load_registry(const std::string& home, REGISTRY& registry);
[[nodiscard]] bool save_registry(const std::string& home, const REGISTRY& registry);

}  // namespace vboxsim

#endif
