// The runtime's general start-up, shared by the ordinary job and both sides
// of the forked worker.
#ifndef API_RUNTIME_START_H
#define API_RUNTIME_START_H

#include "api/runtime_status.h"

namespace ganto_runtime {

// Options, logs, slot lock, init data, shared memory or standalone mode,
// counters. 0, or the error of the logs or the lock.
[[nodiscard]] int runtime_general_init(const GANTO_OPTIONS& opts);

}  // namespace ganto_runtime

#endif
