// The global registry of one VirtualBox home: which machines are registered
// (and where their settings files are) and which media are open.
#ifndef TOOLS_VBOXSIM_SIM_REGISTRY_H
#define TOOLS_VBOXSIM_SIM_REGISTRY_H

#include <string>
#include <vector>

namespace vboxsim {

struct RegisteredMachine {
    std::string uuid;
    std::string name;
    std::string settings_file;
};

struct Medium {
    std::string uuid;
    std::string type;  // "hdd", "dvd" or "floppy"
    std::string path;  // absolute
};

struct Registry {
    std::vector<RegisteredMachine> machines;
    std::vector<Medium> media;

    // By UUID when `name_or_uuid` reads as one, otherwise by name among the
    // machines whose settings file is there.
    RegisteredMachine* find_machine(const std::string& name_or_uuid);
    RegisteredMachine* find_machine_by_uuid(const std::string& uuid);
    bool remove_machine(const std::string& uuid);
    Medium* find_medium_by_path(const std::string& path);
    Medium* find_medium_by_uuid(const std::string& uuid);
    // By UUID or absolute path.
    Medium* find_medium(const std::string& path_or_uuid);
    bool remove_medium(const std::string& uuid);
};

std::string registry_path(const std::string& home);
// A missing file is an empty registry.
[[nodiscard]] bool load_registry(const std::string& home, Registry& registry);
[[nodiscard]] bool save_registry(const std::string& home, const Registry& registry);

}  // namespace vboxsim

#endif
