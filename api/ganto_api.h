// Client runtime, public side: the services a job asks for, the flags through
// which the runtime reports the client's wishes, checkpoint timing and the
// ways out of the process (final and temporary exit).
#ifndef API_GANTO_API_H
#define API_GANTO_API_H

#include <atomic>
#include <cstddef>

// The services a job asks of the runtime; 0 is off, anything else on.
struct GANTO_OPTIONS {
    int reserved = 0;            // not read
    int owns_slot = 0;           // slot lock, "ganto_finish_called" on success
    int watch_client = 0;        // heartbeat and client-process watch
    int accept_control = 0;      // suspend/resume/quit/abort/reread requests
    int auto_status = 0;         // the timer thread sends status reports itself
    int runtime_acts = 0;        // the runtime carries requests out itself
    int forked_worker = 0;       // the job runs in a forked child
    int manage_descendants = 0;  // suspend/resume/kill descendant processes
};

// What the client has asked for, as seen by the timer thread. The timer
// thread writes the fields and the main program reads them (and clears
// reread_requested) without a lock, so every field is an atomic word.
struct RUNTIME_STATUS {
    std::atomic<int> heartbeat_lost{0};
    std::atomic<int> suspended{0};
    std::atomic<int> quit_requested{0};
    std::atomic<int> reread_requested{0};
    std::atomic<int> abort_requested{0};
    std::atomic<double> wss{0};
    std::atomic<double> max_wss{0};
    std::atomic<int> net_suspended{0};

    RUNTIME_STATUS() = default;
    RUNTIME_STATUS(const RUNTIME_STATUS& other) { *this = other; }
    RUNTIME_STATUS& operator=(const RUNTIME_STATUS& other);
};

// The process-wide status record that the main program reads directly.
extern RUNTIME_STATUS ganto_status;
// Marks the runtime's interface version in the executable.
extern const char api_version[];

// "%H:%M:%S (pid):" into buf (bounded by size, always terminated); returns buf.
char* ganto_msg_prefix(char* buf, std::size_t size);

// Start-up: logs, slot lock, init data, shared memory or standalone mode,
// timer thread and (with runtime_acts) the 0.1-second interval timer. 0 on
// success.
int ganto_init_options(GANTO_OPTIONS* opts);
// Start-up with owns_slot, watch_client, accept_control, auto_status and
// runtime_acts on; the parallel form also with forked_worker.
int ganto_init();
int ganto_init_parallel();

[[nodiscard]] bool ganto_is_standalone();
int ganto_get_status(RUNTIME_STATUS* status);

// Final exit with status; leaves "ganto_finish_called" for status 0 when the
// job owns its slot. Does not return (unless a test replaced the exit).
// A job holding the slot lock leaves only its own exit file: a
// "ganto_temporary_exit" of another job process in the slot is removed.
int ganto_finish(int status);
// Exit after which the client starts the job again in `delay` seconds,
// showing `reason` (may be null). The file "ganto_temporary_exit" is written
// whole or not at all (written beside it, flushed, renamed over it). Returns
// ERR_FOPEN without exiting when it cannot be (not created, not written whole as
// on a full disk, not renamed); otherwise does not return (unless a test
// replaced the exit). With the slot lock held a stale "ganto_finish_called"
// is removed.
int ganto_temporary_exit(int delay, const char* reason, bool notice);

// Checkpoint timing. ganto_time_to_checkpoint is true once the checkpoint
// period has passed and then opens a critical section, which
// ganto_checkpoint_completed closes again.
[[nodiscard]] bool ganto_time_to_checkpoint();
int ganto_checkpoint_completed();
void ganto_begin_critical_section();
void ganto_end_critical_section();
void ganto_set_min_checkpoint_period(int seconds);

// Waits up to `seconds` of the steady clock, and less when something comes
// that the main program acts on at once: a suspend, resume, quit or abort
// from the client, a lost client (the status flags are then set) or a stop
// signal. True when one came, during the wait or since the last wait.
[[nodiscard]] bool ganto_wait_for_request(double seconds);

// CPU seconds of the whole process, and the job's CPU time last computed.
double ganto_worker_thread_cpu_time();
int ganto_wu_cpu_time(double& cpu_time);

// Seam for tests: replaces the step that flushes the streams and ends the
// process. If the replacement returns, ganto_finish and ganto_temporary_exit
// return too. Null restores the real exit.
using GANTO_EXIT_FUNCTION = void (*)(int status);
void ganto_set_exit_function(GANTO_EXIT_FUNCTION exit_function);

#endif
