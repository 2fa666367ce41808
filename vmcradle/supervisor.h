// The job supervisor: the start-up sequence that makes the machine exist and
// come online, and the one-second supervision loop that follows it until the
// job ends.
#ifndef VMCRADLE_SUPERVISOR_H
#define VMCRADLE_SUPERVISOR_H

#include "api/app_init_data.h"
#include "lib/exit_status.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/machine_watch.h"
#include "vmcradle/poll_schedule.h"
#include "vmcradle/vbox_log_follow.h"

class VBOX_VM;
struct VBOX_JOB_CONFIG;
struct VMCRADLE_ARGS;

// The values the supervisor keeps for the whole run (trickle_period is
// process-wide, see vmcradle.h; the elapsed time is the runtime's, see
// api/job_runtime.h). The job's configuration
// is the supervisor's to fill before the machine is touched; the machine
// reads it.
struct SUPERVISION {
    SUPERVISION(VBOX_JOB_CONFIG& job_config, VBOX_VM& machine)
        : config(job_config),
          vm(machine),
          poll{{}, {}, POLL_SCHEDULE(poll_every_second_requested())} {}

    VBOX_JOB_CONFIG& config;
    VBOX_VM& vm;
    APP_INIT_DATA aid;  // the copy of the init data in use
    // What the job has done, as reported to the client and the log.
    struct {
        double starting_cpu_time = 0;  // CPU time of earlier runs
        double current_cpu_time = 0;   // starting CPU time + the machine's
        double fraction_done = 0;
        double last_status_report = 0;  // elapsed time of the last log report
    } progress;
    // The snapshots taken as checkpoints.
    struct {
        double last_time = 0;  // elapsed time at the last snapshot
        double offset = 0;     // spreads the first snapshot; then 0
    } checkpoint;
    // The traffic counters and their report.
    struct {
        double bytes_sent = 0;
        double bytes_received = 0;
        bool report_pending = false;
        double countdown = 600;  // ticks until the counters are read
    } network;
    // What the loop learns without asking VirtualBox, and when it asks.
    struct {
        MACHINE_WATCH machine_watch;
        VBOX_LOG_FOLLOWER log_follower;
        POLL_SCHEDULE schedule;
    } poll;
    bool preferences_pending = false;  // the next running tick reads them
    int tick = 1;
};

// Everything after the runtime's start-up: VirtualBox checks, the job
// description, names, checkpoint, machine start, online wait, hand-over and
// the loop. In the product it returns only STATUS_BEYOND_DURATION; every
// other end is a runtime exit. When a test replaced the process exit it
// returns the status of the exit taken.
int supervise_job(VBOX_JOB_CONFIG& config, VBOX_VM& vm, const VMCRADLE_ARGS& args);

// Start-up pieces (supervisor_startup.cpp).
// Steps before the machine is touched; false when the job ended.
[[nodiscard]] bool check_hypervisor(SUPERVISION& job);
[[nodiscard]] bool configure_job(SUPERVISION& job, const VMCRADLE_ARGS& args);
// The checkpoint offset, 0 to 599 seconds, seeded from the disk image's
// modification time and the clock.
[[nodiscard]] int draw_checkpoint_offset();
// The offset given with --checkpoint_offset (a rehearsal's), else a drawn one.
[[nodiscard]] int choose_checkpoint_offset(const VMCRADLE_ARGS& args);
// "ganto_" plus 16 hex digits of the result name's MD5, or ganto_standalone.
void derive_names(SUPERVISION& job, const VMCRADLE_ARGS& args, bool standalone);

// Ends the job after `run` failed with `retval` (start_failure.cpp).
void handle_start_failure(SUPERVISION& job, int retval);

// Has the next tick that does running work read the init data again and
// apply the user's preferences, as a client's request to re-read it does.
void request_preference_reread(SUPERVISION& job);

// Has the next state poll come at once: the wrapper changed the machine
// (pause, resume, snapshot, throttles, network), or learned that it changed.
void request_state_poll(SUPERVISION& job);

// One pass of the loop (supervision_loop.cpp); false when the job ended.
[[nodiscard]] bool supervision_tick(SUPERVISION& job);
void supervision_loop(SUPERVISION& job);

#endif
