// The checkpoint clock: when a checkpoint is due, the critical sections that
// hold the client's requests back, and the CPU time counted at each one.
#include "api/checkpoint_clock.h"

#include <sys/resource.h>

#include <cassert>

#include "api/app_init_data.h"
#include "api/process_exit.h"
#include "api/runtime_state.h"
#include "lib/exit_status.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"

using namespace ganto_runtime;

namespace {}  // namespace

bool ganto_time_to_checkpoint() {
    if (!checkpoint.ready_to_checkpoint) return false;
    ++checkpoint.in_critical_section;
    return true;
}

int ganto_checkpoint_completed() {
    // It closes the critical section that ganto_time_to_checkpoint opened;
    // closing one never opened would end another's, or one twice.
    assert(checkpoint.in_critical_section > 0);
    double cpu = ganto_worker_thread_cpu_time() + aid.wu_cpu_time;
    checkpoint.last_wu_cpu_time = cpu;
    checkpoint.last_checkpoint_cpu_time = cpu;
    checkpoint.time_until_checkpoint = checkpoint_period_seconds(aid.checkpoint_period);
    ganto_end_critical_section();
    checkpoint.ready_to_checkpoint = false;
    return 0;
}

void ganto_begin_critical_section() { ++checkpoint.in_critical_section; }

void ganto_end_critical_section() {
    if (checkpoint.in_critical_section > 0) --checkpoint.in_critical_section;
    if (checkpoint.in_critical_section > 0) return;
    if (!options.runtime_acts) return;
    if (ganto_status.quit_requested) {
        ganto_exit(0);
        return;
    }
    if (ganto_status.abort_requested) {
        ganto_exit(STATUS_ABORTED);
        return;
    }
    std::unique_lock<std::mutex> lock(ganto_runtime::mutex);
    if (!checkpoint.suspend_request) return;
    checkpoint.suspend_request = false;
    ganto_status.suspended = 1;
    lock.unlock();
    if (options.manage_descendants) suspend_or_resume_descendants(false);
    while (ganto_status.suspended) ganto_sleep(1);
}

void ganto_set_min_checkpoint_period(int seconds) {
    checkpoint.app_min_checkpoint_period = seconds;
    if (checkpoint.time_until_checkpoint < seconds) checkpoint.time_until_checkpoint = seconds;
}

double ganto_worker_thread_cpu_time() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

int ganto_wu_cpu_time(double& cpu_time) {
    cpu_time = checkpoint.last_wu_cpu_time;
    return 0;
}
