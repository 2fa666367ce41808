// Definitions of the client runtime's process-wide state.
#include "api/runtime_state.h"

#include <algorithm>
#include <new>

#include "lib/filesys.h"
#include "lib/number_convert.h"

namespace ganto_runtime {

GANTO_OPTIONS options;
CLIENT_LINK client;
TIMER_STATE timer;
CHECKPOINT_CLOCK checkpoint;
JOB_PROGRESS progress;
RUNTIME_STATUS ganto_status;

std::mutex mutex;

FILE_LOCK& file_lock() {
    static FILE_LOCK lock;
    return lock;
}

int checkpoint_period_seconds(double client_period) {
    int period =
        std::max(checkpoint.app_min_checkpoint_period.load(), truncate_to_int(client_period));
    return period == 0 ? DEFAULT_CHECKPOINT_PERIOD : period;
}

namespace {

// A state object of atomic words as it was at process start.
template <typename STATE>
void start_afresh(STATE& state) {
    state.~STATE();
    new (&state) STATE();
}

}  // namespace

void reset_state_values() {
    options = GANTO_OPTIONS();
    ganto_status = RUNTIME_STATUS();
    start_afresh(client);
    start_afresh(timer);
    start_afresh(checkpoint);
    start_afresh(progress);
    if (file_lock().fd >= 0) file_lock().unlock("ganto_lockfile");
}

}  // namespace ganto_runtime

RUNTIME_STATUS& RUNTIME_STATUS::operator=(const RUNTIME_STATUS& other) {
    heartbeat_lost = other.heartbeat_lost.load();
    suspended = other.suspended.load();
    quit_requested = other.quit_requested.load();
    reread_requested = other.reread_requested.load();
    abort_requested = other.abort_requested.load();
    wss = other.wss.load();
    max_wss = other.max_wss.load();
    net_suspended = other.net_suspended.load();
    return *this;
}
