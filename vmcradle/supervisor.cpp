// The job's course from the runtime's start-up to the supervision loop: the
// checks and configuration, the checkpoint, the machine's start, the wait
// for it to come online and the hand-over of the job data.
#include "vmcradle/supervisor.h"

#include <cstdio>

#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/stop_signals.h"
#include "lib/time_util.h"
#include "vmcradle/checkpoint.h"
#include "vmcradle/command_line.h"
#include "vmcradle/guest_data.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

constexpr double ONLINE_TIMEOUT = 300;

void log_start(SUPERVISION& job, const VMCRADLE_ARGS& args) {
    vmcradle_log("vmcradle (%s): starting\n", VMCRADLE_VERSION);
    job.checkpoint.offset = choose_checkpoint_offset(args);
    vmcradle_log("Feature: Checkpoint interval offset (%d seconds%s)\n",
                 static_cast<int>(job.checkpoint.offset),
                 args.checkpoint_offset >= 0 ? ", fixed by --checkpoint_offset" : "");
    if (trickle_period > 0) {
        vmcradle_log("Feature: Enabling trickle-ups (Interval: %f)\n", trickle_period);
    }
}

// False when the checkpoint already lies beyond the job's duration.
[[nodiscard]] bool restore_checkpoint(SUPERVISION& job) {
    double elapsed = 0;
    read_checkpoint(elapsed, job.progress.current_cpu_time, job.vm);
    ganto_set_job_elapsed_time(elapsed);
    job.progress.starting_cpu_time = job.progress.current_cpu_time;
    job.checkpoint.last_time = job.progress.current_cpu_time;
    return !(job.config.job_duration != 0 && ganto_job_elapsed_time() > job.config.job_duration);
}

[[nodiscard]] bool start_machine(SUPERVISION& job) {
    int retval = job.vm.run(job.progress.starting_cpu_time > 0);
    if (retval) {
        handle_start_failure(job, retval);
        return false;
    }
    // The checkpoint's snapshot is gone: the work it counted is not in the
    // machine, which starts from its disk.
    if (job.vm.nothing_restored()) {
        vmcradle_log(
            "The checkpoint has no snapshot to go with it; the job starts from the "
            "beginning.\n");
        ganto_set_job_elapsed_time(0);
    }
    vmcradle_log("Reporting VM Process ID to GANTO.\n");
    (void)ganto_report_app_status_aux(job.progress.current_cpu_time, job.progress.starting_cpu_time,
                                      job.progress.fraction_done, job.vm.vm_pid(), 0, 0);
    return true;
}

// Polls once a second until the machine runs (and is not restoring a saved
// state) or 300 seconds have passed; false after the timeout's exit.
[[nodiscard]] bool wait_for_online(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    const DEADLINE deadline(ONLINE_TIMEOUT);
    bool came_online = false;
    do {
        vm.poll(false);
        if (vm.online() && !vm.restoring()) {
            came_online = true;
            break;
        }
        ganto_sleep(1);
    } while (deadline.left() >= 0);
    vm.lower_vm_process_priority();
    vm.poll(true);
    if (came_online) return true;
    vmcradle_log("NOTE: VM failed to enter an online state within the timeout period.\n");
    vmcradle_log(
        "  This might be a temporary problem and so this job will be rescheduled for "
        "another time.\n");
    end_job(ENDING::ONLINE_TIMEOUT, vm);
    return false;
}

void hand_over(SUPERVISION& job) {
    set_floppy_image(job.aid, job.vm);
    (void)job.vm.set_web_graphics_url();
    set_remote_desktop_info(job.aid, job.vm);
    write_checkpoint(ganto_job_elapsed_time(), job.progress.current_cpu_time, job.vm);
    // The first running tick then applies the user's throttles.
    request_preference_reread(job);
}

}  // namespace

int supervise_job(VBOX_JOB_CONFIG& config, VBOX_VM& vm, const VMCRADLE_ARGS& args) {
    SUPERVISION job(config, vm);
    // The client's quit is the model: the loop powers the machine off and
    // leaves it registered for the next run.
    (void)ganto_install_stop_signal_handlers();
    ganto_get_init_data_p(&job.aid);
    log_start(job, args);
    if (!check_hypervisor(job) || !configure_job(job, args)) return job_exit_status();
    if (!restore_checkpoint(job)) return STATUS_BEYOND_DURATION;
    if (!start_machine(job) || !wait_for_online(job)) return job_exit_status();
    hand_over(job);
    supervision_loop(job);
    return job_exit_status();
}
