// The machine process: the detached process that is the running machine.
// The stand-in's runs the machine loop with a scripted guest: its steps on
// guest time, CPU burnt at the guest's rate (within the execution cap),
// network traffic counted.
#ifndef TOOLS_VBOXSIM_MACHINE_PROCESS_H
#define TOOLS_VBOXSIM_MACHINE_PROCESS_H

#include <functional>

#include "tools/vboxsim/guest_script.h"
#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

struct MACHINE_LAUNCH {
    CONTEXT ctx;
    MACHINE_CONFIG machine;
    GUEST_SCRIPT script;
    bool from_saved = false;      // resuming a saved state (after a snapshot restore, say)
    double start_guest_time = 0;  // the guest clock it resumes at
};

// Starts the machine process fully detached from the caller (new session,
// standard streams on /dev/null, no other descriptors), so that a caller
// reading VBoxManage's output through a pipe is not held up by it.
// Returns its process id, or -1 with errno set.
int launch_machine_process(const MACHINE_LAUNCH& launch);

// The same detachment for any machine process: `body` runs in it (named
// `name`), which then ends with the status `body` returns. Returns its
// process id, or -1 with errno set.
int launch_detached(const char* name, const std::function<int()>& body);

}  // namespace vboxsim

#endif
