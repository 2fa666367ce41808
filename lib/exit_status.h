// The exit statuses the wrapper and its runtime name, each once. The client
// reads them; their values do not change.
#ifndef LIB_EXIT_STATUS_H
#define LIB_EXIT_STATUS_H

// A process ended by a fatal signal: the runtime's crash handler (unless
// set_signal_exit_code changed it) and a forked worker a signal killed.
constexpr int STATUS_SIGNALLED = 193;
// The client aborted the job, or a machine stopped without telling why.
constexpr int STATUS_ABORTED = 194;
// The job's checkpoint already lies beyond its duration.
constexpr int STATUS_BEYOND_DURATION = 197;
// The guest reported that it has not enough memory to finish the job.
constexpr int STATUS_GUEST_OUT_OF_MEMORY = 205;

#endif
