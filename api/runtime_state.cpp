// Definitions of the client runtime's process-wide state.
#include "api/runtime_state.h"

#include <algorithm>

#include "api/reporting.h"
#include "api/request_wake.h"
#include "lib/filesys.h"
#include "lib/number_convert.h"

namespace ganto_runtime {

GANTO_OPTIONS options;
#define RUNTIME_VALUE(type, name, initial) std::atomic<type> name{initial};
#include "api/runtime_state_fields.def"
#undef RUNTIME_VALUE

std::mutex mutex;

FILE_LOCK& file_lock() {
    static FILE_LOCK lock;
    return lock;
}

int checkpoint_period_seconds(double client_period) {
    int period = std::max(app_min_checkpoint_period.load(), truncate_to_int(client_period));
    return period == 0 ? DEFAULT_CHECKPOINT_PERIOD : period;
}

void reset_runtime_state() {
    options = GANTO_OPTIONS();
    ganto_status = RUNTIME_STATUS();
#define RUNTIME_VALUE(type, name, initial) name = initial;
#include "api/runtime_state_fields.def"
#undef RUNTIME_VALUE
    if (file_lock().fd >= 0) file_lock().unlock("ganto_lockfile");
    reset_reporting_state();
    reset_request_wake();
}

}  // namespace ganto_runtime
