// The QEMU command line of a machine: its settings, storage, shared
// folders, network and remote display as QEMU devices.
#ifndef TOOLS_QEMU_QEMU_COMMAND_H
#define TOOLS_QEMU_QEMU_COMMAND_H

#include <string>
#include <vector>

#include "tools/qemu/qemu_paths.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxqemu {

struct QEMU_LAUNCH_OPTIONS {
    std::string program = "qemu-system-x86_64";
    std::string accel = "tcg";
};

// The drive id QMP knows a hard disk attachment by ("hd0", "hd1" ...), in
// the order of the machine's attachments.
std::vector<std::string> disk_drive_ids(const vboxsim::MACHINE_CONFIG& machine);

// The block node name of a disk's drive ("node-hd0"): memory snapshots name
// their disks by node, and a fixed name is the same in every run.
std::string disk_node_name(const std::string& drive_id);

// The whole argument vector (program first). QEMU starts with its CPUs
// stopped (-S) so that the supervisor sets cable and cap before the guest runs.
std::vector<std::string> qemu_arguments(const vboxsim::MACHINE_CONFIG& machine,
                                        const RUN_FILES& files, const QEMU_LAUNCH_OPTIONS& options);

// The arguments as one line for the log, each quoted where needed.
std::string command_line_text(const std::vector<std::string>& arguments);

// "hostfwd=tcp:127.0.0.1:8080-:80" text of a NAT rule (also for hostfwd_add).
std::string hostfwd_text(const vboxsim::NAT_RULE& rule);

// The VNC display for a remote desktop port, -1 when QEMU cannot listen there.
int vnc_display_for_port(int port);

}  // namespace vboxqemu

#endif
