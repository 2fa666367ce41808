// Signals that ask the job to stop for now. SIGTERM and SIGINT (after its
// line in the log) are remembered, for the job to handle as it handles the
// client's quit request, and end its wait for requests; SIGHUP leaves its
// line and is otherwise ignored.
#ifndef API_STOP_SIGNALS_H
#define API_STOP_SIGNALS_H

// Installs the handlers. 0, or ERR_SIGNAL_OP when one could not be installed.
int ganto_install_stop_signal_handlers();
// The stop signal received (SIGTERM or SIGINT), 0 while none was.
[[nodiscard]] int ganto_stop_signal();
// Forgets a stop signal received. For tests.
void ganto_reset_stop_signal();

#endif
