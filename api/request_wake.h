// The bell that wakes the job's main thread out of its wait when something
// it acts on at once happens: the client's suspend, resume, quit or abort, a
// lost client, a stop signal. The timer thread and the stop-signal handlers
// ring it; ganto_wait_for_request waits for it.
#ifndef API_REQUEST_WAKE_H
#define API_REQUEST_WAKE_H

// Makes the bell, once. Called on the main thread before anything can ring
// it (the runtime's start-up, the stop-signal handlers' installation).
void open_request_wake();
// Rings the bell; async-signal-safe, does nothing before the bell is made.
void wake_main_thread();
// Silences a ring not yet waited for. For tests.
void reset_request_wake();

// Waits up to `seconds` of the steady clock, and less when something comes
// that the main program acts on at once: a suspend, resume, quit or abort
// from the client, a lost client (the status flags are then set) or a stop
// signal. True when one came, during the wait or since the last wait.
[[nodiscard]] bool ganto_wait_for_request(double seconds);

#endif
