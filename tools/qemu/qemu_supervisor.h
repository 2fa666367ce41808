// The machine process of the QEMU backend: a detached supervisor that runs
// QEMU as its child (so that its process tree holds the guest's CPU time),
// is the only client of QEMU's QMP socket, writes VBox.log (the QEMU
// command line, state changes, the guest's serial console as guest lines)
// and follows the run-time record as every machine process does: state
// requests become QMP commands, cap and cable are applied, snapshot
// requests are taken as disk snapshots, and byte counters come from the
// network dump files.
#ifndef TOOLS_QEMU_QEMU_SUPERVISOR_H
#define TOOLS_QEMU_QEMU_SUPERVISOR_H

#include "tools/qemu/qemu_command.h"
#include "tools/vboxsim/machine_process.h"

namespace vboxqemu {

struct SupervisorLaunch {
    vboxsim::MachineLaunch machine;
    QemuLaunchOptions qemu;
};

// Starts the supervisor fully detached; its process id, or -1 with errno set.
int launch_supervisor(const SupervisorLaunch& launch);

}  // namespace vboxqemu

#endif
