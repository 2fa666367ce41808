// A machine's settings as its settings file <folder>/<name>.vbox keeps them:
// identity, modifyvm settings, storage, bandwidth groups, shared folders,
// NAT rules, snapshots and the stored (powered-off, saved, aborted) state.
#ifndef TOOLS_VBOXSIM_SIM_MACHINE_H
#define TOOLS_VBOXSIM_SIM_MACHINE_H

#include <map>
#include <string>
#include <vector>

#include "tools/vboxsim/machine_state.h"

namespace vboxsim {

struct STORAGE_CONTROLLER {
    std::string name;
    std::string bus;   // "IDE", "SATA", "SCSI", "SAS", "Floppy", "USB", "PCIe", "VirtioSCSI"
    std::string type;  // "PIIX4", "IntelAhci", "I82078" ...
    int port_count = 0;
    bool host_io_cache = true;
    bool bootable = true;
};

struct ATTACHMENT {
    std::string controller;
    int port = 0;
    int device = 0;
    std::string type;         // "hdd", "dvddrive" or "fdd"
    std::string medium_uuid;  // empty for an empty drive
    std::string medium_path;
};

struct BANDWIDTH_GROUP {
    std::string name;
    std::string type;  // "Network" or "Disk"
    long long limit_bytes = 0;
};

struct SHARED_FOLDER {
    std::string name;
    std::string host_path;
    bool read_only = false;
    bool auto_mount = false;
};

struct NAT_RULE {
    int nic = 1;
    std::string name;
    std::string protocol;  // "tcp" or "udp"
    std::string host_ip;
    int host_port = 0;
    std::string guest_ip;
    int guest_port = 0;
};

struct SNAPSHOT {
    std::string uuid;
    std::string parent;  // empty for the root
    std::string name;
    std::string description;
    double taken_at = 0;
    bool online = false;    // taken of a running (or paused) machine
    double guest_time = 0;  // the guest's clock when it was taken
};

struct MACHINE_CONFIG {
    std::string uuid;
    std::string name;
    std::string os_type;
    std::string description;
    std::string settings_file;
    MACHINE_STATE state = MACHINE_STATE::POWERED_OFF;  // stored: powered off, saved or aborted
    double state_time = 0;
    double saved_guest_time = 0;  // the guest clock of a saved state
    std::map<std::string, std::string> settings;
    std::vector<STORAGE_CONTROLLER> controllers;
    std::vector<ATTACHMENT> attachments;
    std::vector<BANDWIDTH_GROUP> bandwidth_groups;
    std::vector<SHARED_FOLDER> shared_folders;
    std::vector<NAT_RULE> nat_rules;
    std::vector<SNAPSHOT> snapshots;
    std::string current_snapshot;

    std::string folder() const;
    std::string log_folder() const;
    std::string snapshot_folder() const;
    std::string log_file() const;
    // The stored value or the default a new machine has.
    std::string setting(const std::string& key) const;

    STORAGE_CONTROLLER* find_controller(const std::string& name);
    BANDWIDTH_GROUP* find_bandwidth_group(const std::string& name);
    SNAPSHOT* find_snapshot(const std::string& name_or_uuid);
    const ATTACHMENT* find_attachment_of_bus(const std::string& bus, const std::string& type) const;
    bool uses_medium(const std::string& uuid) const;
};

// "<basefolder>/<file name>/<file name>.vbox" with the characters that
// cannot stand in a file name replaced.
std::string settings_file_for(const std::string& base_folder, const std::string& name);
std::string file_safe_name(const std::string& name);

[[nodiscard]] bool load_machine(const std::string& settings_file, MACHINE_CONFIG& machine);
[[nodiscard]] bool save_machine(const MACHINE_CONFIG& machine);

}  // namespace vboxsim

#endif
