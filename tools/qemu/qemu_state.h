// How QEMU's run states and events read as VirtualBox machine states.
#ifndef TOOLS_QEMU_QEMU_STATE_H
#define TOOLS_QEMU_QEMU_STATE_H

#include <optional>
#include <string>

#include "tools/qemu/qmp_client.h"
#include "tools/vboxsim/machine_state.h"

namespace vboxqemu {

// The machine state for a query-status "status"; none for a status that is
// no machine state of its own (e.g. "shutdown", which the process's end settles).
std::optional<vboxsim::MACHINE_STATE> machine_state_of_status(const std::string& status);

// What an event tells the supervisor. Only the guest's own shutdown is a
// power-off; a shutdown for any other reason (a signal to QEMU, a quit
// nobody here sent) is the machine ending under the guest.
enum class QEMU_EVENT { NONE, STOPPED, RESUMED, GUEST_SHUTDOWN, HOST_SHUTDOWN, PANICKED, RESET };
QEMU_EVENT classify_event(const JSON& event);
// The reason a SHUTDOWN event gives ("guest-shutdown", "host-signal" ...).
std::string shutdown_reason(const JSON& event);

// The state a machine ends in when QEMU's process is gone: after the guest
// shut down it is powered off, else it aborted.
vboxsim::MACHINE_STATE final_state_after_exit(bool guest_shutdown_seen);

}  // namespace vboxqemu

#endif
