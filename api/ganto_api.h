// Client runtime, public side: the services a job asks for, the flags through
// which the runtime reports the client's wishes, checkpoint timing and the
// ways out of the process (final and temporary exit).
#ifndef API_GANTO_API_H
#define API_GANTO_API_H

#include "api/checkpoint_clock.h"
#include "api/msg_prefix.h"
#include "api/process_exit.h"
#include "api/request_wake.h"
#include "api/runtime_status.h"

// Marks the runtime's interface version in the executable.
extern const char api_version[];

// Start-up: logs, slot lock, init data, shared memory or standalone mode,
// timer thread and (with runtime_acts) the 0.1-second interval timer. 0 on
// success.
int ganto_init_options(GANTO_OPTIONS* opts);
// Start-up with owns_slot, watch_client, accept_control, auto_status and
// runtime_acts on; the parallel form also with forked_worker.
int ganto_init();
int ganto_init_parallel();

[[nodiscard]] bool ganto_is_standalone();
// A copy of the status the timer thread published.
int ganto_get_status(RUNTIME_STATUS* status);

#endif
