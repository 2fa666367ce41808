// Forked-worker variant of the runtime: the job runs in a child process
// while the parent talks to the client and relays suspend and resume to it.
#ifndef API_FORKED_WORKER_H
#define API_FORKED_WORKER_H

#include "api/runtime_status.h"

// Forks; the child starts up as an ordinary job and returns its start-up
// result, the parent supervises it and never returns (unless its start-up
// failed: then the error).
int start_forked_worker(GANTO_OPTIONS opts);
// The parent's loop: relays suspend/resume to the child, ends with it.
void parallel_master(int child_pid);

#endif
