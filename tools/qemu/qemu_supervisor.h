// The machine process of the QEMU backend: a detached supervisor that runs
// the machine loop with QEMU as its child (so that its process tree holds
// the guest's CPU time). It is the only client of QEMU's QMP socket, writes
// the QEMU command line and the guest's serial console (as guest lines) to
// VBox.log, turns state requests into QMP commands, applies cap and cable,
// takes snapshots, and reads byte counters from the network dump files.
#ifndef TOOLS_QEMU_QEMU_SUPERVISOR_H
#define TOOLS_QEMU_QEMU_SUPERVISOR_H

#include "tools/qemu/qemu_command.h"
#include "tools/vboxsim/machine_process.h"

namespace vboxqemu {

struct SUPERVISOR_LAUNCH {
    vboxsim::MACHINE_LAUNCH machine;
    QEMU_LAUNCH_OPTIONS qemu;
};

// Starts the supervisor fully detached; its process id, or -1 with errno set.
int launch_supervisor(const SUPERVISOR_LAUNCH& launch);

}  // namespace vboxqemu

#endif
