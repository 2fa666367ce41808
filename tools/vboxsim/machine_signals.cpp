// Signal handling of machine processes.
#include "tools/vboxsim/machine_signals.h"

namespace vboxsim {

// Signal delivery is turned into two flags: a handler does nothing but set one, as little else may
// be done there, and the process acts when it next looks. Nothing here clears a flag.
volatile sig_atomic_t machine_terminate_requested = 0;
volatile sig_atomic_t machine_woken = 0;

namespace {

void on_terminate(int) { machine_terminate_requested = 1; }
void on_wake(int) { machine_woken = 1; }

}  // namespace

void install_machine_signal_handlers(bool wake_on_child_exit) {
    // The braces zero sa_flags, so without SA_RESTART a blocking sleep ends early when a signal is
    // handled.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_terminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = on_wake;
    sigaction(SIGUSR1, &action, nullptr);
    if (wake_on_child_exit) sigaction(SIGCHLD, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vboxsim
