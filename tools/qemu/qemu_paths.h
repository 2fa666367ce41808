// Where the QEMU backend keeps a machine's files beside VirtualBox's own:
// the supervisor's run files under the home, the disk overlays (which hold
// the snapshots) in the machine's Snapshots folder.
#ifndef TOOLS_QEMU_QEMU_PATHS_H
#define TOOLS_QEMU_QEMU_PATHS_H

#include <string>

#include "tools/vboxsim/sim_machine.h"

namespace vboxqemu {

struct RUN_FILES {
    std::string directory;  // <home>/vboxsim/qemu/<uuid>
    std::string qmp_socket;
    std::string serial_log;
    std::string firmware_log;  // the BIOS's debug console
    std::string rx_dump;       // what the guest sends (the netdev's receive queue)
    std::string tx_dump;       // what the guest receives
    std::string qemu_output;
};

RUN_FILES run_files(const std::string& home, const std::string& machine_uuid);
// Removes the run files and their directory: what a machine's end leaves,
// or what a supervisor killed before its end left behind.
void remove_run_files(const RUN_FILES& files);

// The qcow2 overlay over a hard disk attachment's medium.
std::string overlay_path(const vboxsim::MACHINE_CONFIG& machine, const vboxsim::ATTACHMENT& disk);

// A value for a QEMU option list: commas doubled.
std::string qemu_option_value(const std::string& value);

}  // namespace vboxqemu

#endif
