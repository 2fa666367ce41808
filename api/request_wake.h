// The bell that wakes the job's main thread out of its wait when something
// it acts on at once happens: the client's suspend, resume, quit or abort, a
// lost client, a stop signal. The timer thread and the stop-signal handlers
// ring it; ganto_wait_for_request (ganto_api.h) waits for it.
#ifndef API_REQUEST_WAKE_H
#define API_REQUEST_WAKE_H

// Makes the bell, once. Called on the main thread before anything can ring
// it (the runtime's start-up, the stop-signal handlers' installation).
void open_request_wake();
// Rings the bell; async-signal-safe, does nothing before the bell is made.
void wake_main_thread();
// Silences a ring not yet waited for. For tests.
void reset_request_wake();

#endif
