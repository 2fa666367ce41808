// How QEMU's run states and events read as VirtualBox machine states.
#ifndef TOOLS_QEMU_QEMU_STATE_H
#define TOOLS_QEMU_QEMU_STATE_H

#include <string>

#include "tools/qemu/qmp_client.h"

namespace vboxqemu {

// The machine state ("running", "paused", "gurumeditation" ...) for a
// query-status "status"; empty for a status that is no machine state of
// its own (e.g. "shutdown", which the process's end settles).
std::string machine_state_of_status(const std::string& status);

// What an event tells the supervisor.
enum class QemuEvent { kNone, kStopped, kResumed, kGuestShutdown, kHostShutdown, kPanicked, kReset };
QemuEvent classify_event(const Json& event);

// The state a machine ends in when QEMU's process is gone: a shutdown seen
// before (the guest's or a requested one) powers it off, else it aborted.
std::string final_state_after_exit(bool shutdown_seen);

}  // namespace vboxqemu

#endif
