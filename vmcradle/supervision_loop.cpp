// The supervision loop, one pass a second: look at the machine (its log
// and process each tick, VirtualBox's answer when they tell of a change and
// after the wrapper's own commands), act on the client's requests, notice a
// machine that stopped, do the running (or suspended) work, switch network
// access, account network traffic, ask VirtualBox when 30 s went by without
// a call, then wait out the rest of the second (acting at once on a request
// that comes meanwhile) and count elapsed time. Ticks are timed on the
// steady clock.
#include <cstdio>

#include "api/app_init_data.h"
#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/stop_signals.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/number_convert.h"
#include "lib/time_util.h"
#include "vmcradle/checkpoint.h"
#include "vmcradle/command_line.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/log_line.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/triggers.h"
#include "vmcradle/vbox.h"

namespace {

constexpr double STATUS_REPORT_INTERVAL = 6000;
constexpr double NETWORK_COUNTER_TICKS = 600;
// A tick longer than this (the process was stopped, say) counts as an
// ordinary one.
constexpr double LONGEST_COUNTED_TICK = 60;

// A step of the loop returns what it found; only the loop turns a finding
// into the job's end.
using STEP = FINDING (*)(SUPERVISION&);

FINDING act_on_requests(SUPERVISION& job);

// Runs `steps` in order until one finds an end. A step may have waited long
// on VirtualBox: what the client (or a signal) asked meanwhile is acted on
// right after it, not a whole tick later.
FINDING run_steps(SUPERVISION& job, const STEP* steps, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        FINDING found = steps[i](job);
        if (found) return found;
        found = act_on_requests(job);
        if (found) return found;
    }
    return {};
}

FINDING ended_as(ENDING ending) { return FINDING{ending, END_DETAILS()}; }

double daily_transfer_limit(const SUPERVISION& job) {
    return job.aid.global_prefs.daily_xfer_limit_mb;
}

// --- The steps of a tick, in their order. ---

// The execution log, read to its last byte each tick, and the machine's
// process tell of every change; without the log, or without a process to
// watch, the loop asks every second.
bool learns_changes_unasked(const SUPERVISION& job) {
    return job.vm.vm_log_copy().valid && job.poll.machine_watch.watching();
}

// Reasons to ask VirtualBox now that the log, the process and the last
// answer give: a state-change line, the process gone while the machine
// still reads as held, a state on its way to another, an unanswered call
// (so that the next call comes a second later and the limit of unanswered
// calls in a row is reached within seconds, as it always was).
void note_reasons_to_ask(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.vm_pid() > 0 && job.poll.machine_watch.pid() != vm.vm_pid()) {
        job.poll.machine_watch.watch(vm.vm_pid(), vm.config().job_vm_name + "/Logs/VBox.log");
    }
    std::string change;
    if (job.poll.log_follower.follow(vm.vm_log_copy(), change) > 0) job.poll.schedule.ask_soon();
    if (job.poll.machine_watch.ended() && vm.held()) job.poll.schedule.ask_soon();
    if (vm.saving() || vm.restoring() || vm.unanswered_polls() > 0) job.poll.schedule.ask_soon();
    if (!learns_changes_unasked(job)) job.poll.schedule.ask_soon();
}

void ask_machine_state(SUPERVISION& job, double now) {
    job.vm.poll(true);
    job.poll.schedule.asked(now);
}

// The state, asked of VirtualBox at once only when the machine may have
// changed; each tick still echoes the guest's new lines.
FINDING poll_machine(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    vm.refresh_vm_log();
    note_reasons_to_ask(job);
    if (!job.poll.schedule.due_at_once()) {
        vm.dump_vmguestlog_entries();
        return {};
    }
    ask_machine_state(job, monotonic_time());
    return {};
}

// A stop signal (SIGTERM, SIGINT) asks what the client's quit asks; as it
// does not come from the client, the guest's last messages go out first.
FINDING handle_quit_or_lost_client(SUPERVISION&) {
    const int stop_signal = ganto_stop_signal();
    if (!ganto_published_status().heartbeat_lost && !ganto_published_status().quit_requested &&
        !stop_signal)
        return {};
    if (stop_signal) {
        vmcradle_log("Stop signal %d received; the job will be restarted later.\n", stop_signal);
    }
    if (ganto_published_status().heartbeat_lost || ganto_published_status().quit_requested) {
        return ended_as(ENDING::CLIENT_QUIT);
    }
    return ended_as(ENDING::STOP_SIGNAL);
}

FINDING handle_abort(SUPERVISION&) {
    if (!ganto_published_status().abort_requested) return {};
    return ended_as(ENDING::CLIENT_ABORT);
}

FINDING act_on_requests(SUPERVISION& job) {
    FINDING found = handle_quit_or_lost_client(job);
    if (!found) found = handle_abort(job);
    return found;
}

// VirtualBox that leaves state query after state query unanswered (each one
// timed out, or VBoxManage could not even be run) cannot be supervised; the
// machine is stopped, killed through its process id when VirtualBox does not
// answer that either.
FINDING handle_unanswered_polls(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.unanswered_polls() < UNANSWERED_POLL_LIMIT) return {};
    vmcradle_log(
        "ERROR: VirtualBox did not answer %d state queries in a row, rescheduling task "
        "for a later time.\n",
        vm.unanswered_polls());
    return ended_as(ENDING::VIRTUALBOX_UNANSWERED);
}

FINDING end_stopped_machine(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.is_logged_failure_host_out_of_memory()) {
        vmcradle_log("NOTE: VirtualBox has failed to allocate enough memory to continue.\n");
        vmcradle_log(
            "  This might be a temporary problem and so this job will be rescheduled "
            "for another time.\n");
        return ended_as(ENDING::HOST_OUT_OF_MEMORY);
    }
    // Taken before the clean-up: powering off a stuck machine leaves it in
    // "poweroff", which would read as an ordinary end.
    const bool crashed = vm.crashed();
    if (crashed || job.config.job_duration > ganto_job_elapsed_time()) {
        return FINDING{ENDING::MACHINE_STOPPED_EARLY,
                       {0, nullptr, [] { vmcradle_log("VM Premature Shutdown Detected.\n"); }}};
    }
    return FINDING{ENDING::MACHINE_EXITED,
                   {0, nullptr, [] { vmcradle_log("Virtual machine exited.\n"); }}};
}

// A machine passing through a state that ends by itself, or whose state
// could not be read, has not stopped: it is waited out, and given up on
// (powered off, killed if need be) when it stays too long.
FINDING wait_out_transition(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.transition_seconds() < TRANSITION_LIMIT) return {};
    vmcradle_log("ERROR: VM stayed in state '%s' for %.0f seconds.\n", vm.state_name().c_str(),
                 vm.transition_seconds());
    return ended_as(ENDING::TRANSITION_TOO_LONG);
}

FINDING handle_stopped_machine(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.in_transition()) return wait_out_transition(job);
    if (!vm.online()) return end_stopped_machine(job);
    if (!vm.is_logged_failure_guest_job_out_of_memory()) return {};
    vmcradle_log("ERROR: VM reports there is not enough memory to finish the task.\n");
    // A final exit: the client will not start this job again, so the machine
    // is removed rather than left registered over a slot about to be wiped.
    return ended_as(ENDING::GUEST_OUT_OF_MEMORY);
}

// --- Running work, while the client does not hold the job suspended. ---

FINDING resume_paused_machine(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (!vm.suspended()) return {};
    int retval = vm.resume();
    request_state_poll(job);
    if (retval && vm.is_virtualbox_error_recoverable(retval)) {
        return ended_as(ENDING::RESUME_FAILED);
    }
    return {};
}

FINDING check_every_tenth_tick(SUPERVISION& job) {
    if (job.tick % 10 != 0) return {};
    VBOX_VM& vm = job.vm;
    job.progress.current_cpu_time = vm.get_vm_cpu_time() + job.progress.starting_cpu_time;
    vm.check_trickle_triggers();
    if (!job.config.completion_trigger_file.empty() && vm.check_completion_trigger()) {
        return ended_as(ENDING::COMPLETION_DUE);
    }
    return {};
}

FINDING update_progress(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (job.config.job_duration != 0) {
        job.progress.fraction_done = ganto_job_elapsed_time() / job.config.job_duration;
    } else if (!job.config.fraction_done_filename.empty()) {
        read_fraction_done(job.progress.fraction_done, vm);
    }
    if (job.progress.fraction_done > 1) job.progress.fraction_done = 1;
    return {};
}

// New byte counts ride on the regular report: a separate report right after
// it would find the channel still full every second and never get through.
FINDING report_status(SUPERVISION& job) {
    if (job.network.report_pending) {
        if (ganto_report_app_status_aux(job.progress.current_cpu_time, job.checkpoint.last_time,
                                        job.progress.fraction_done, job.vm.vm_pid(),
                                        job.network.bytes_sent, job.network.bytes_received) == 0) {
            job.network.report_pending = false;
        }
        return {};
    }
    (void)ganto_report_app_status(job.progress.current_cpu_time, job.checkpoint.last_time,
                                  job.progress.fraction_done);
    return {};
}

FINDING log_status_report(SUPERVISION& job) {
    if (ganto_job_elapsed_time() - job.progress.last_status_report < STATUS_REPORT_INTERVAL)
        return {};
    if (job.config.job_duration != 0) {
        vmcradle_log("Status Report: Job Duration: '%f'\n", job.config.job_duration);
    }
    if (ganto_job_elapsed_time() != 0) {
        vmcradle_log("Status Report: Elapsed Time: '%f'\n", ganto_job_elapsed_time());
    }
    vmcradle_log("Status Report: CPU Time: '%f'\n", job.progress.current_cpu_time);
    if (daily_transfer_limit(job) != 0) {
        vmcradle_log("Status Report: Network Bytes Sent (Total): '%f'\n", job.network.bytes_sent);
        vmcradle_log("Status Report: Network Bytes Received (Total): '%f'\n",
                     job.network.bytes_received);
    }
    VBOX_VM::dump_hypervisor_status_reports();
    job.progress.last_status_report = ganto_job_elapsed_time();
    return {};
}

FINDING take_checkpoint_when_due(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    // The elapsed-time condition comes first: a true answer of
    // ganto_time_to_checkpoint opens a critical section that only a completed
    // checkpoint closes, and an open one stops the lost-client watch.
    if (ganto_job_elapsed_time() <
        job.config.minimum_checkpoint_interval + job.checkpoint.last_time + job.checkpoint.offset) {
        return {};
    }
    if (!ganto_time_to_checkpoint()) return {};
    int retval = vm.create_snapshot(ganto_job_elapsed_time());
    request_state_poll(job);
    if (job.checkpoint.offset > 0) job.checkpoint.offset = 0;
    if (retval) {
        vmcradle_log(
            "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. "
            "(%d)\n",
            retval);
        return ended_as(ENDING::CHECKPOINT_FAILED);
    }
    job.checkpoint.last_time = ganto_job_elapsed_time();
    write_checkpoint(ganto_job_elapsed_time(), job.progress.current_cpu_time, vm);
    (void)ganto_checkpoint_completed();
    return {};
}

FINDING send_periodic_trickle(SUPERVISION&) {
    if (trickle_period != 0) check_trickle_period();
    return {};
}

// The client's request to read the init data again, and the supervisor's
// own at the start of supervision, are carried out together.
FINDING apply_preference_change(SUPERVISION& job) {
    if (!ganto_take_reread_request() && !job.preferences_pending) return {};
    job.preferences_pending = false;
    vmcradle_log("Preference change detected\n");
    (void)ganto_parse_init_data_file();
    ganto_get_init_data_p(&job.aid);
    set_throttles(job.aid, job.vm);
    request_state_poll(job);
    vmcradle_log("Checkpoint Interval is now %d seconds.\n",
                 truncate_to_int(job.aid.checkpoint_period));
    return {};
}

void write_output_marker() {
    SCOPED_FILE f(ganto_fopen("output", "w"));
    if (f) fputs("Work Unit completed!\n", f.get());
}

FINDING complete_by_duration(SUPERVISION& job) {
    if (job.config.job_duration == 0 || ganto_job_elapsed_time() <= job.config.job_duration) {
        return {};
    }
    if (!job.config.enable_cern_dataformat) return ended_as(ENDING::DURATION_REACHED);
    return FINDING{ENDING::DURATION_REACHED, {0, nullptr, write_output_marker}};
}

const STEP RUNNING_WORK[] = {
    resume_paused_machine, check_every_tenth_tick,  update_progress,
    report_status,         log_status_report,       take_checkpoint_when_due,
    send_periodic_trickle, apply_preference_change, complete_by_duration,
};

FINDING pause_running_machine(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (vm.suspended()) return {};
    int retval = vm.pause();
    request_state_poll(job);
    if (retval && vm.is_virtualbox_error_recoverable(retval)) {
        return ended_as(ENDING::PAUSE_FAILED);
    }
    return {};
}

FINDING run_or_hold(SUPERVISION& job) {
    if (job.vm.in_transition()) return {};
    if (ganto_published_status().suspended) return pause_running_machine(job);
    return run_steps(job, RUNNING_WORK, sizeof(RUNNING_WORK) / sizeof(RUNNING_WORK[0]));
}

// --- Network, whether suspended or not. ---

FINDING switch_network_access(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (!job.config.enable_network) return {};
    if (ganto_published_status().net_suspended && !vm.network_suspended()) {
        (void)vm.set_network_access(false);
        request_state_poll(job);
    } else if (!ganto_published_status().net_suspended && vm.network_suspended()) {
        (void)vm.set_network_access(true);
        request_state_poll(job);
    }
    return {};
}

void read_network_counters(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    double sent = job.network.bytes_sent;
    if (vm.get_vm_network_bytes_sent(sent) == 0 && sent != job.network.bytes_sent) {
        job.network.bytes_sent = sent;
        job.network.report_pending = true;
    }
    double received = job.network.bytes_received;
    if (vm.get_vm_network_bytes_received(received) == 0 && received != job.network.bytes_received) {
        job.network.bytes_received = received;
        job.network.report_pending = true;
    }
    job.network.countdown = NETWORK_COUNTER_TICKS;
}

FINDING account_network_traffic(SUPERVISION& job) {
    VBOX_VM& vm = job.vm;
    if (daily_transfer_limit(job) == 0 || !job.config.enable_network || vm.suspended()) return {};
    job.network.countdown -= 1;
    if (job.network.countdown <= 0) read_network_counters(job);
    return {};
}

FINDING report_network_traffic(SUPERVISION& job) {
    if (!job.network.report_pending) return {};
    if (ganto_report_app_status_aux(job.progress.current_cpu_time, job.checkpoint.last_time,
                                    job.progress.fraction_done, job.vm.vm_pid(),
                                    job.network.bytes_sent, job.network.bytes_received) == 0) {
        job.network.report_pending = false;
    }
    return {};
}

// What an answer can show that ends the job, acted on right after it.
const STEP AFTER_AN_ANSWER[] = {handle_unanswered_polls, handle_stopped_machine};

// The safety net's call, when nothing else made one this tick, comes after
// the tick's work: nothing waits for its answer, so a slow VirtualBox (a
// second and more on a busy host) holds back no status report. What the
// answer shows is acted on at once all the same.
FINDING ask_for_the_safety_net(SUPERVISION& job) {
    const double now = monotonic_time();
    if (!job.poll.schedule.safety_net_due(now)) return {};
    ask_machine_state(job, now);
    return run_steps(job, AFTER_AN_ANSWER, sizeof(AFTER_AN_ANSWER) / sizeof(AFTER_AN_ANSWER[0]));
}

// A tick's work in its order; pacing and elapsed time follow it.
const STEP TICK_STEPS[] = {
    poll_machine,           handle_quit_or_lost_client,
    handle_abort,           handle_unanswered_polls,
    handle_stopped_machine, run_or_hold,
    switch_network_access,  account_network_traffic,
    report_network_traffic, ask_for_the_safety_net,
};

// --- A request that wakes the loop during its pause. ---

FINDING pause_or_resume_machine(SUPERVISION& job) {
    if (ganto_published_status().suspended) return pause_running_machine(job);
    return resume_paused_machine(job);
}

// What such a request gets at once: a quit, lost client, stop signal or
// abort ends the job, a suspension pauses the machine, a resumption resumes
// it. The rest of a tick's work waits for the next tick.
const STEP WAKE_STEPS[] = {handle_quit_or_lost_client, handle_abort, pause_or_resume_machine};

// Waits out the rest of the second, acting on each request that comes
// meanwhile and then waiting on; returns the seconds the tick counts for: 1
// when it waited, otherwise the time its work took. What a request's steps
// found ends the wait and goes to `found`.
double pace_tick(SUPERVISION& job, double tick_start, FINDING& found) {
    double took = monotonic_time() - tick_start;
    if (took < 0 || took > LONGEST_COUNTED_TICK) took = 0;
    if (1 - took <= 0) return took;
    const DEADLINE rest_of_second(1 - took);
    while (!rest_of_second.passed() && ganto_wait_for_request(rest_of_second.left())) {
        found = run_steps(job, WAKE_STEPS, sizeof(WAKE_STEPS) / sizeof(WAKE_STEPS[0]));
        if (found) break;
    }
    return 1;
}

// Counts the tick into elapsed time unless the job or the machine was paused.
void count_elapsed_time(SUPERVISION& job, double counted) {
    if (!ganto_published_status().suspended && !job.vm.suspended())
        ganto_count_job_elapsed_time(counted);
    ++job.tick;
}

}  // namespace

void request_preference_reread(SUPERVISION& job) { job.preferences_pending = true; }

void request_state_poll(SUPERVISION& job) { job.poll.schedule.ask_soon(); }

bool supervision_tick(SUPERVISION& job) {
    const double tick_start = monotonic_time();
    FINDING found = run_steps(job, TICK_STEPS, sizeof(TICK_STEPS) / sizeof(TICK_STEPS[0]));
    if (!found) {
        const double counted = pace_tick(job, tick_start, found);
        if (!found) {
            count_elapsed_time(job, counted);
            return true;
        }
    }
    end_job(job.vm, found);
    return false;
}

void supervision_loop(SUPERVISION& job) {
    while (supervision_tick(job)) {}
}
