// A machine's snapshot tree as VirtualBox prints it: the indented listing
// with the current snapshot marked "*", and the machine-readable keys.
#ifndef TOOLS_VBOXSIM_SIM_SNAPSHOTS_H
#define TOOLS_VBOXSIM_SIM_SNAPSHOTS_H

#include <string>
#include <vector>

#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

// The snapshots whose parent is `parent_uuid`, in the order they were taken.
std::vector<const SNAPSHOT*> snapshot_children(const MACHINE_CONFIG& machine,
                                               const std::string& parent_uuid);
std::string snapshot_listing(const CONTEXT& ctx, const MACHINE_CONFIG& machine);
std::string snapshot_machine_readable(const MACHINE_CONFIG& machine);

}  // namespace vboxsim

#endif
