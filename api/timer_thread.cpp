// The timer thread's ticks, the heartbeat and control requests from the
// client, checkpoint timing with critical sections, and the main thread's
// 0.1-second timer signal (when the runtime acts itself).
#include "api/timer_thread.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/app_init_data.h"
#include "api/app_ipc.h"
#include "api/checkpoint_clock.h"
#include "api/msg_prefix.h"
#include "api/process_exit.h"
#include "api/reporting.h"
#include "api/request_wake.h"
#include "api/runtime_state.h"
#include "api/shmem.h"
#include "lib/crash_report.h"
#include "lib/diagnostics.h"
#include "lib/procinfo.h"
#include "lib/str_util.h"
#include "lib/time_util.h"
#include "lib/xml_lines.h"

using namespace ganto_runtime;

namespace {

constexpr double TICK_SECONDS = 0.1;
constexpr int TICKS_PER_SECOND = 10;
constexpr int TICKS_PER_CLIENT_PROBE = 100;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Instrumented code needs several times the stack of the plain build.
constexpr std::size_t TIMER_THREAD_STACK = 32768 * 8;
#else
constexpr std::size_t TIMER_THREAD_STACK = 32768;
#endif

// The thread itself, as the main thread started it.
struct TIMER_THREAD {
    pthread_t worker_handle;  // the main thread
    pthread_t handle;
    bool started = false;
    std::atomic<bool> stop_requested{false};
};

TIMER_THREAD thread;

void print_prefixed(const char* text) {
    char prefix[256];
    std::fprintf(stderr, "%s%s", ganto_msg_prefix(prefix, sizeof(prefix)), text);
}

// Process CPU time plus that of earlier runs, kept as the last CPU time.
double current_wu_cpu_time() {
    double t = ganto_worker_thread_cpu_time() + checkpoint.initial_wu_cpu_time;
    checkpoint.last_wu_cpu_time = t;
    return t;
}

// The number right after `tag` in `msg`, when it converts and is finite.
void read_finite_after(const char* msg, const char* tag, std::atomic<double>& out) {
    const char* p = std::strstr(msg, tag);
    if (!p) return;
    p += std::strlen(tag);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(p, &end);
    if (end != p && errno == 0 && ganto_is_finite(value)) out = value;
}

void handle_suspend_request() {
    if (!options.runtime_acts) {
        ganto_status.suspended = 1;
        return;
    }
    if (checkpoint.in_critical_section > 0) {
        checkpoint.suspend_request = true;
        return;
    }
    ganto_status.suspended = 1;
    checkpoint.suspend_request = false;
    if (options.manage_descendants) suspend_or_resume_descendants(false);
}

void handle_resume_request() {
    if (options.runtime_acts) {
        if (ganto_status.suspended) {
            if (options.manage_descendants) suspend_or_resume_descendants(true);
        } else if (checkpoint.suspend_request) {
            checkpoint.suspend_request = false;
        }
    }
    ganto_status.suspended = 0;
}

// The requests the main program acts on at once, as the status flags show them.
int requests_in_force() {
    return (ganto_status.suspended ? 1 : 0) | (ganto_status.quit_requested ? 2 : 0) |
           (ganto_status.abort_requested ? 4 : 0);
}

// A control request that changes what the main program must do wakes it.
void take_control_msg() {
    char buf[MSG_CHANNEL_BUF_SIZE];
    if (!app_client_shm->segment->ctl_in.get_msg(buf)) return;
    const int before = requests_in_force();
    {
        std::lock_guard<std::mutex> lock(ganto_runtime::mutex);
        handle_process_control_msg(buf);
    }
    if (requests_in_force() != before) wake_main_thread();
}

// A client whose segment was cut short (its file truncated) is a lost
// client, found before the segment is read.
bool client_segment_cut_short() {
    if (!app_client_shm || !shmem_take_cut_short(app_client_shm->segment)) return false;
    print_prefixed(" timer handler: client's shared memory was cut short, exiting\n");
    if (options.runtime_acts) {
        exit_from_timer_thread(0);
    } else if (!ganto_status.heartbeat_lost.exchange(1)) {
        wake_main_thread();
    }
    return true;
}

// Once a second: checkpoint countdown, lost client, own status report,
// queued messages.
void once_a_second() {
    if (!checkpoint.ready_to_checkpoint && --checkpoint.time_until_checkpoint <= 0)
        checkpoint.ready_to_checkpoint = true;
    if (checkpoint.in_critical_section == 0 && options.watch_client && client_dead()) {
        print_prefixed(" timer handler: client dead, exiting\n");
        if (options.runtime_acts) {
            exit_from_timer_thread(0);
            return;
        }
        if (!ganto_status.heartbeat_lost.exchange(1)) wake_main_thread();
    }
    if (options.auto_status && !ganto_status.suspended) {
        update_app_progress(current_wu_cpu_time(), checkpoint.last_checkpoint_cpu_time);
    }
    send_queued_messages();
}

// When the tick after one due at `due` is: a tick's length later on the
// steady clock, so that ticks keep their rhythm whatever each one took; a
// tick that came more than a tick late starts the rhythm afresh from `now`
// rather than be followed by a burst.
double next_tick_time(double due, double now) {
    const double next = due + TICK_SECONDS;
    return next > now ? next : now + TICK_SECONDS;
}

void* timer_thread(void*) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    double due = monotonic_time() + TICK_SECONDS;
    while (!thread.stop_requested) {
        ganto_sleep(due - monotonic_time());
        if (!timer_thread_tick()) break;
        due = next_tick_time(due, monotonic_time());
    }
    return nullptr;
}

// Creates the thread with SIGALRM already blocked, so that no timer signal
// can reach it before it runs.
int create_timer_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t stack = TIMER_THREAD_STACK;
    if (minimum > 0 && static_cast<std::size_t>(minimum) > stack) stack = minimum;
    pthread_attr_setstacksize(&attr, stack);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    thread.stop_requested = false;
    int rc = pthread_create(&thread.handle, &attr, timer_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0) thread.started = true;
    return rc;
}

// First expiry and interval both `microseconds` (0 stops the timer).
int set_interval_timer(long microseconds) {
    struct itimerval value;
    value.it_value.tv_sec = 0;
    // tv_usec must stay below 1000000, so this helper cannot set a full second.
    value.it_value.tv_usec = microseconds;
    value.it_interval = value.it_value;
    return setitimer(ITIMER_REAL, &value, nullptr);
}

}  // namespace

bool timer_thread_tick() {
    if (timer.disabled) return true;
    if (timer.finishing) {
        if (options.auto_status)
            update_app_progress(current_wu_cpu_time(), checkpoint.last_checkpoint_cpu_time);
        timer.disabled = true;
        return true;
    }
    ++timer.interrupt_count;
    if (!ganto_status.suspended) ++timer.running_interrupt_count;
    if (app_client_shm && !client_segment_cut_short()) {
        if (options.watch_client) handle_heartbeat_msg();
        handle_trickle_down_msg();
        if (options.accept_control) take_control_msg();
    }
    if (timer.exit_flag) return false;
    if (timer.interrupt_count % TICKS_PER_SECOND == 0) once_a_second();
    return !timer.exit_flag;
}

void handle_heartbeat_msg() {
    char buf[MSG_CHANNEL_BUF_SIZE];
    if (!app_client_shm || !app_client_shm->segment->heartbeat_in.get_msg(buf)) return;
    ganto_status.net_suspended = 0;
    if (std::strstr(buf, "<heartbeat/>")) {
        timer.heartbeat_giveup_count = timer.interrupt_count + HEARTBEAT_GIVEUP_TICKS;
    }
    read_finite_after(buf, "<wss>", ganto_status.wss);
    read_finite_after(buf, "<max_wss>", ganto_status.max_wss);
    bool network_suspended = false;
    if (parse_bool(buf, "suspend_network", network_suspended)) {
        ganto_status.net_suspended = network_suspended ? 1 : 0;
    }
}

bool client_dead() {
    if (client.client_pid != 0) {
        if (timer.interrupt_count % TICKS_PER_CLIENT_PROBE != 0 ||
            process_exists(client.client_pid))
            return false;
        print_prefixed(" GANTO client no longer exists - exiting\n");
        return true;
    }
    if (timer.interrupt_count <= timer.heartbeat_giveup_count) return false;
    print_prefixed(" No heartbeat from client for 30 sec - exiting\n");
    return true;
}

void handle_process_control_msg(const char* msg) {
    if (std::strstr(msg, "<suspend/>")) handle_suspend_request();
    if (std::strstr(msg, "<resume/>")) handle_resume_request();
    if (ganto_status.quit_requested || std::strstr(msg, "<quit/>")) {
        ganto_status.quit_requested = 1;
        if (checkpoint.in_critical_section == 0 && options.runtime_acts) {
            exit_from_timer_thread(0);
            return;
        }
    }
    if (ganto_status.abort_requested || std::strstr(msg, "<abort/>")) {
        ganto_status.abort_requested = 1;
        if (checkpoint.in_critical_section == 0 && options.runtime_acts) {
            diagnostics_set_aborted_via_gui();
            PrintBacktrace();
            exit_from_timer_thread(STATUS_ABORTED);
            return;
        }
    }
    if (std::strstr(msg, "<reread_app_info/>")) ganto_status.reread_requested = 1;
    if (std::strstr(msg, "<network_available/>")) progress.have_network = false;
}

void exit_from_timer_thread(int status) {
    timer.exit_status = status;
    timer.exit_flag = true;
}

void update_app_progress(double cpu_time, double checkpoint_cpu_time) {
    if (client.standalone || !app_client_shm) return;
    char line[256];
    std::string msg;
    std::snprintf(line, sizeof(line),
                  "<current_cpu_time>%e</current_cpu_time>\n"
                  "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
                  cpu_time, checkpoint_cpu_time);
    msg += line;
    if (progress.want_network) msg += "<want_network>1</want_network>\n";
    if (progress.fraction_done >= 0) {
        double start = progress.fraction_done_start, end = progress.fraction_done_end;
        std::snprintf(line, sizeof(line), "<fraction_done>%e</fraction_done>\n",
                      start + progress.fraction_done * (end - start));
        msg += line;
    }
    if (progress.bytes_sent != 0) {
        std::snprintf(line, sizeof(line), "<bytes_sent>%f</bytes_sent>\n",
                      progress.bytes_sent.load());
        msg += line;
    }
    if (progress.bytes_received != 0) {
        std::snprintf(line, sizeof(line), "<bytes_received>%f</bytes_received>\n",
                      progress.bytes_received.load());
        msg += line;
    }
    // A report the client has not taken yet is simply replaced next second.
    (void)app_client_shm->segment->status_out.send_msg(msg.c_str());
}

void worker_signal_handler(int) {
    if (timer.exit_flag) ganto_exit(timer.exit_status);
    if (!options.runtime_acts) return;
    // sleep() rather than the clock seam: it takes no lock, and this runs
    // inside a signal handler.
    while (ganto_status.suspended && checkpoint.in_critical_section == 0) sleep(1);
}

int start_timer_thread() {
    char prefix[256];
    thread.worker_handle = pthread_self();
    int rc = create_timer_thread();
    if (rc != 0) {
        std::fprintf(stderr, "%s start_timer_thread(): pthread_create(): %d",
                     ganto_msg_prefix(prefix, sizeof(prefix)), rc);
        return rc;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = worker_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    rc = sigaction(SIGALRM, &action, nullptr);
    if (rc != 0) {
        perror("ganto start_timer_thread() sigaction");
        return rc;
    }
    // The signal's handler only works when the runtime acts itself; without
    // that the timer would only wake the main thread ten times a second and
    // cut its sleeps short.
    if (!options.runtime_acts) return 0;
    rc = set_interval_timer(100000);
    if (rc != 0) {
        perror("ganto start_timer_thread() setitimer");
        return rc;
    }
    return 0;
}

void stop_timer_thread() {
    (void)set_interval_timer(0);
    signal(SIGALRM, SIG_IGN);
    if (!thread.started) return;
    thread.stop_requested = true;
    pthread_join(thread.handle, nullptr);
    thread.started = false;
}
