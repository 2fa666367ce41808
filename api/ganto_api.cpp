// Client runtime: start-up of an ordinary or a forked-worker job, and what
// the job asks of the runtime's state.
#include "api/ganto_api.h"

#include "api/forked_worker.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/error_numbers.h"

using namespace ganto_runtime;

const char api_version[] = "API_VERSION_7.5.0";

namespace {

// An ordinary job owns its slot, watches the client and obeys its control
// messages; the runtime reports status and carries requests out itself.
GANTO_OPTIONS ordinary_job_options() {
    GANTO_OPTIONS opts;
    opts.owns_slot = 1;
    opts.watch_client = 1;
    opts.accept_control = 1;
    opts.auto_status = 1;
    opts.runtime_acts = 1;
    return opts;
}

}  // namespace

int ganto_init_options(GANTO_OPTIONS* opts) {
    if (!opts) return ERR_NULL;
    if (opts->forked_worker) return start_forked_worker(*opts);
    int rc = runtime_general_init(*opts);
    if (rc != 0) return rc;
    return start_timer_thread();
}

int ganto_init() {
    GANTO_OPTIONS opts = ordinary_job_options();
    return ganto_init_options(&opts);
}

int ganto_init_parallel() {
    GANTO_OPTIONS opts = ordinary_job_options();
    opts.forked_worker = 1;
    return ganto_init_options(&opts);
}

bool ganto_is_standalone() { return client.standalone; }

int ganto_get_status(RUNTIME_STATUS* status) {
    if (!status) return ERR_NULL;
    *status = ganto_status;
    return 0;
}
