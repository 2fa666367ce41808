// Definitions of the client runtime's process-wide state.
#include "api/runtime_state.h"

#include <algorithm>

#include "api/reporting.h"
#include "lib/filesys.h"
#include "lib/number_convert.h"

namespace ganto_runtime {

GANTO_OPTIONS options;
std::atomic<bool> standalone{false};
std::atomic<bool> finishing{false};
std::atomic<bool> ganto_disable_timer_thread{false};

std::atomic<int> interrupt_count{0};
std::atomic<int> running_interrupt_count{0};
std::atomic<int> heartbeat_giveup_count{0};

std::atomic<double> initial_wu_cpu_time{0};
std::atomic<double> last_wu_cpu_time{0};
std::atomic<double> last_checkpoint_cpu_time{0};
std::atomic<double> fraction_done{-1};
std::atomic<int> time_until_checkpoint{0};
std::atomic<int> app_min_checkpoint_period{0};
std::atomic<bool> ready_to_checkpoint{false};
std::atomic<int> in_critical_section{0};
std::atomic<bool> suspend_request{false};

std::atomic<bool> worker_thread_exit_flag{false};
std::atomic<int> worker_thread_exit_status{0};

std::mutex mutex;

std::atomic<bool> have_network{false};
std::atomic<bool> want_network{false};
std::atomic<double> bytes_sent{0};
std::atomic<double> bytes_received{0};

std::atomic<int> client_pid{0};
std::atomic<double> fraction_done_start{0};
std::atomic<double> fraction_done_end{1};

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
    standalone = false;
    finishing = false;
    ganto_disable_timer_thread = false;
    interrupt_count = 0;
    running_interrupt_count = 0;
    heartbeat_giveup_count = 0;
    initial_wu_cpu_time = 0;
    last_wu_cpu_time = 0;
    last_checkpoint_cpu_time = 0;
    fraction_done = -1;
    time_until_checkpoint = 0;
    app_min_checkpoint_period = 0;
    ready_to_checkpoint = false;
    in_critical_section = 0;
    suspend_request = false;
    worker_thread_exit_flag = false;
    worker_thread_exit_status = 0;
    have_network = false;
    want_network = false;
    bytes_sent = 0;
    bytes_received = 0;
    client_pid = 0;
    fraction_done_start = 0;
    fraction_done_end = 1;
    if (file_lock().fd >= 0) file_lock().unlock("ganto_lockfile");
    reset_reporting_state();
}

}  // namespace ganto_runtime
