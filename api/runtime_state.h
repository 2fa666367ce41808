// Process-wide state of the client runtime shared by start-up, the timer
// thread and reporting. Values that one thread writes and the other reads are
// atomic words; the options are written before the timer thread starts.
#ifndef API_RUNTIME_STATE_H
#define API_RUNTIME_STATE_H

#include <atomic>
#include <mutex>

#include "api/ganto_api.h"

struct FILE_LOCK;

namespace ganto_runtime {

// Ticks of the timer thread in 30 seconds: a client silent that long is gone.
constexpr int HEARTBEAT_GIVEUP_TICKS = 300;
// Checkpoint period when neither the job nor the client sets one.
constexpr int DEFAULT_CHECKPOINT_PERIOD = 300;

extern GANTO_OPTIONS options;  // the runtime's copy, taken at start-up
#define RUNTIME_VALUE(type, name, initial) extern std::atomic<type> name;
#include "api/runtime_state_fields.def"
#undef RUNTIME_VALUE

// Serialises a control request against the end of a critical section.
extern std::mutex mutex;

// The slot lock, held from start-up to the common exit.
FILE_LOCK& file_lock();

// Seconds until the next checkpoint after one was taken (or at start-up):
// the larger of the job's minimum and the client's period, 300 if both are 0.
[[nodiscard]] int checkpoint_period_seconds(double client_period);

// The general start-up: options, logs, slot lock, init data, shared memory or
// standalone mode, counters. 0, or the error of the logs or the lock.
[[nodiscard]] int runtime_general_init(const GANTO_OPTIONS& opts);

// Releases the slot lock, kills descendants when asked, marks diagnostics
// finished, flushes every stream and ends the process with `status`.
void ganto_exit(int status);

// Puts every value of this module (and of reporting) back to its state at
// process start. The timer thread must not be running. For tests.
void reset_runtime_state();

}  // namespace ganto_runtime

#endif
