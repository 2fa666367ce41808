// Start-up of the client runtime: logs, slot lock, init data, shared memory
// or standalone mode, counters.
#include "api/runtime_start.h"

#include <cstdio>

#include "api/app_init_data.h"
#include "api/app_ipc.h"
#include "api/msg_prefix.h"
#include "api/process_exit.h"
#include "api/request_wake.h"
#include "api/runtime_state.h"
#include "lib/diagnostics.h"
#include "lib/filesys.h"
#include "lib/time_util.h"

using namespace ganto_runtime;

namespace {

// Flags for the standard-stream logs: stderr appended, unbuffered, to
// "stderr.txt"; signal handlers; settings read from the init data.
constexpr int RUNTIME_DIAGNOSTICS_FLAGS = 551;
constexpr int LOCK_RETRY_WAIT = 35;
constexpr int LOCK_TEMPORARY_EXIT_DELAY = 600;
constexpr int INIT_DATA_TEMPORARY_EXIT_DELAY = 600;
constexpr const char* LOCK_FILE = "ganto_lockfile";
constexpr const char* INIT_DATA_FILE = "init_data.xml";

void print_prefixed(const char* format, int value) {
    char prefix[256];
    ganto_msg_prefix(prefix, sizeof(prefix));
    std::fprintf(stderr, format, prefix, value);
}

// A temporary exit from start-up; a job that cannot even record it ends with
// `rc` rather than run on.
void leave_for_later(int delay, const char* reason, int rc) {
    if (ganto_temporary_exit(delay, reason, false) != 0) ganto_exit(rc);
}

// Takes the slot lock, with one retry after 35 seconds; a job that still
// cannot get it leaves with a temporary exit. Returns only with the lock held
// (or when a test's exit function returned).
int acquire_slot_lock() {
    int rc = file_lock().lock(LOCK_FILE);
    if (rc == 0) return 0;
    char prefix[256];
    std::fprintf(stderr, "%s Can't acquire lockfile (%d) - waiting %ds\n",
                 ganto_msg_prefix(prefix, sizeof(prefix)), rc, LOCK_RETRY_WAIT);
    ganto_sleep(LOCK_RETRY_WAIT);
    rc = file_lock().lock(LOCK_FILE);
    if (rc == 0) return 0;
    print_prefixed("%s Can't acquire lockfile (%d) - exiting\n", rc);
    // Without the exit file there is still another job in this slot: running
    // beside it would share its machine and files.
    leave_for_later(LOCK_TEMPORARY_EXIT_DELAY, "Waiting to acquire lock", rc);
    return rc;
}

// Init data, then the shared memory; no init data, or a failed attach, means
// standalone. An init data file that is there but cannot be read is the
// client's, for this job: running standalone instead would name the machine
// as every other slot's and ignore the client's requests.
int join_client() {
    int rc = ganto_parse_init_data_file();
    if (rc != 0 && ganto_file_or_symlink_exists(INIT_DATA_FILE)) {
        print_prefixed("%s Can't read init_data.xml (%d) - exiting\n", rc);
        leave_for_later(INIT_DATA_TEMPORARY_EXIT_DELAY, "Can't parse init_data.xml", rc);
        return rc;
    }
    if (rc != 0) {
        client.standalone = true;
        return 0;
    }
    client.standalone = !attach_client_shm(aid.shm_key);
    return 0;
}

void start_counters() {
    checkpoint.initial_wu_cpu_time = aid.wu_cpu_time;
    checkpoint.last_checkpoint_cpu_time = aid.wu_cpu_time;
    checkpoint.last_wu_cpu_time = aid.wu_cpu_time;
    progress.fraction_done = -1;
    checkpoint.time_until_checkpoint = checkpoint_period_seconds(aid.checkpoint_period);
    client.client_pid = aid.client_pid;
    progress.fraction_done_start = aid.fraction_done_start;
    progress.fraction_done_end = aid.fraction_done_end;
}

}  // namespace

namespace ganto_runtime {

int runtime_general_init(const GANTO_OPTIONS& opts) {
    options = opts;
    open_request_wake();
    if (!diagnostics_is_initialized()) {
        int rc = ganto_init_diagnostics(RUNTIME_DIAGNOSTICS_FLAGS);
        if (rc != 0) return rc;
    }
    ganto_status.heartbeat_lost = 0;
    ganto_status.suspended = 0;
    ganto_status.quit_requested = 0;
    ganto_status.abort_requested = 0;
    if (options.owns_slot) {
        int rc = acquire_slot_lock();
        if (rc != 0) return rc;
    }
    int join_rc = join_client();
    if (join_rc != 0) return join_rc;
    start_counters();
    if (client.standalone) options.watch_client = 0;
    timer.heartbeat_giveup_count = timer.interrupt_count + HEARTBEAT_GIVEUP_TICKS;
    return 0;
}

}  // namespace ganto_runtime
