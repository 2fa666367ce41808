// The signals that do not mean a crash (the fatal ones are the crash
// report's, lib/diagnostics.h). Stop requests (SIGTERM, SIGINT, SIGQUIT,
// SIGXCPU, SIGPWR) leave their line in the log and are remembered, for the
// job to handle as it handles the client's quit request, and end its wait
// for requests. Every other signal whose default would end or stop the
// process is ignored: SIGHUP, SIGUSR1, SIGUSR2, SIGSTKFLT and the real-time
// signals after their line; SIGALRM, SIGVTALRM, SIGPROF, SIGXFSZ and SIGPOLL
// without one; SIGTSTP, SIGTTIN and SIGTTOU through the kernel's ignoring.
#ifndef API_STOP_SIGNALS_H
#define API_STOP_SIGNALS_H

// Installs the handlers; one of a signal to be ignored only where the
// signal still has its default action. 0, or ERR_SIGNAL_OP when one could
// not be installed (the others are installed all the same).
int ganto_install_stop_signal_handlers();
// The last stop signal received, 0 while none was.
[[nodiscard]] int ganto_stop_signal();
// Forgets a stop signal received. For tests.
void ganto_reset_stop_signal();

#endif
