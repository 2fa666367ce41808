// Signals of a machine process: SIGTERM, SIGINT and SIGHUP ask it to power
// off, SIGUSR1 (and, where asked, SIGCHLD) wake it to act on its run-time
// record at once; SIGPIPE is ignored.
#ifndef TOOLS_VBOXSIM_MACHINE_SIGNALS_H
#define TOOLS_VBOXSIM_MACHINE_SIGNALS_H

#include <signal.h>

namespace vboxsim {

extern volatile sig_atomic_t machine_terminate_requested;
extern volatile sig_atomic_t machine_woken;

void install_machine_signal_handlers(bool wake_on_child_exit);

}  // namespace vboxsim

#endif
