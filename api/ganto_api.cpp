// Client runtime: start-up (logs, slot lock, init data, shared memory or
// standalone mode), the status record, and the ways out of the process.
#include "api/ganto_api.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "api/app_init_data.h"
#include "api/app_ipc.h"
#include "api/request_wake.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"

using namespace ganto_runtime;

RUNTIME_STATUS ganto_status;
const char api_version[] = "API_VERSION_7.5.0";

namespace {

// Flags for the standard-stream logs: stderr appended, unbuffered, to
// "stderr.txt"; signal handlers; settings read from the init data.
constexpr int RUNTIME_DIAGNOSTICS_FLAGS = 551;
constexpr int LOCK_RETRY_WAIT = 35;
constexpr int LOCK_TEMPORARY_EXIT_DELAY = 600;
constexpr int INIT_DATA_TEMPORARY_EXIT_DELAY = 600;
constexpr const char* LOCK_FILE = "ganto_lockfile";
constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr const char* FINISH_FILE = "ganto_finish_called";
constexpr const char* TEMPORARY_EXIT_FILE = "ganto_temporary_exit";

[[noreturn]] void flush_and_exit(int status) {
    std::fflush(nullptr);
    _exit(status);
}

GANTO_EXIT_FUNCTION exit_function = nullptr;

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
        standalone = true;
        return 0;
    }
    standalone = !attach_client_shm(aid.shm_key);
    return 0;
}

void start_counters() {
    initial_wu_cpu_time = aid.wu_cpu_time;
    last_checkpoint_cpu_time = aid.wu_cpu_time;
    last_wu_cpu_time = aid.wu_cpu_time;
    fraction_done = -1;
    time_until_checkpoint = checkpoint_period_seconds(aid.checkpoint_period);
    client_pid = aid.client_pid;
    fraction_done_start = aid.fraction_done_start;
    fraction_done_end = aid.fraction_done_end;
}

void touch_file(const char* path) { SCOPED_FILE f(ganto_fopen(path, "w")); }

// The lines of "ganto_temporary_exit": the delay, then the reason and the
// notice flag when there is a reason.
std::string temporary_exit_text(int delay, const char* reason, bool notice) {
    std::string text = std::to_string(delay) + "\n";
    if (reason) {
        text += std::string(reason) + "\n";
        if (notice) text += "notice\n";
    }
    return text;
}

// Written beside the exit file under a name of this process alone, so that a
// second job process of the slot writing its own exit cannot mix the two.
std::string temporary_exit_temp_name() {
    return std::string(TEMPORARY_EXIT_FILE) + "." + std::to_string(getpid()) + ".new";
}

// The job holding the slot lock leaves exactly one exit file: a job process
// that waited for the lock in vain may have left its temporary exit here.
void remove_other_exit_file(const char* other) {
    if (options.owns_slot && file_lock().locked) (void)ganto_delete_file(other);
}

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

char* ganto_msg_prefix(char* buf, std::size_t size) {
    if (size == 0) return buf;
    const std::time_t now = std::time(nullptr);
    struct tm local;
    char clock_text[64];
    if (now == static_cast<std::time_t>(-1)) {
        std::snprintf(buf, size, "time() failed");
    } else if (!localtime_r(&now, &local)) {
        std::snprintf(buf, size, "localtime() failed");
    } else if (std::strftime(clock_text, sizeof(clock_text), "%H:%M:%S", &local) == 0) {
        std::snprintf(buf, size, "strftime() failed");
    } else if (std::snprintf(buf, size, "%s (%d):", clock_text, static_cast<int>(getpid())) < 0) {
        std::snprintf(buf, size, "sprintf() failed");
    }
    return buf;
}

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
    if (standalone) options.watch_client = 0;
    heartbeat_giveup_count = interrupt_count + HEARTBEAT_GIVEUP_TICKS;
    return 0;
}

void ganto_exit(int status) {
    if (options.owns_slot && file_lock().locked) file_lock().unlock(LOCK_FILE);
    if (options.manage_descendants) kill_descendants();
    ganto_finish_diag();
    if (exit_function) {
        std::fflush(nullptr);
        exit_function(status);
        return;
    }
    flush_and_exit(status);
}

}  // namespace ganto_runtime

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

bool ganto_is_standalone() { return standalone; }

int ganto_get_status(RUNTIME_STATUS* status) {
    if (!status) return ERR_NULL;
    *status = ganto_status;
    return 0;
}

int ganto_finish(int status) {
    fraction_done = 1;
    print_prefixed("%s called ganto_finish(%d)\n", status);
    // The timer thread sees `finishing` during the pause, sends its last
    // report (with auto_status) and goes quiet.
    finishing = true;
    ganto_sleep(2);
    ganto_disable_timer_thread = true;
    remove_other_exit_file(TEMPORARY_EXIT_FILE);
    if (options.owns_slot && status == 0) touch_file(FINISH_FILE);
    ganto_exit(status);
    return 0;
}

int ganto_temporary_exit(int delay, const char* reason, bool notice) {
    // Whole or not at all: an empty or cut file would read as "start again
    // at once".
    const std::string temp_name = temporary_exit_temp_name();
    if (replace_file_whole(TEMPORARY_EXIT_FILE, temp_name.c_str(),
                           temporary_exit_text(delay, reason, notice)) != 0) {
        return ERR_FOPEN;
    }
    remove_other_exit_file(FINISH_FILE);
    ganto_exit(0);
    return 0;
}

void ganto_set_min_checkpoint_period(int seconds) {
    app_min_checkpoint_period = seconds;
    if (time_until_checkpoint < seconds) time_until_checkpoint = seconds;
}

double ganto_worker_thread_cpu_time() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

int ganto_wu_cpu_time(double& cpu_time) {
    cpu_time = last_wu_cpu_time;
    return 0;
}

void ganto_set_exit_function(GANTO_EXIT_FUNCTION fn) { exit_function = fn; }
