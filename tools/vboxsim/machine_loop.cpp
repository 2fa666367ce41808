// The loop of every machine process.
#include "tools/vboxsim/machine_loop.h"

#include <unistd.h>

#include "tools/vboxsim/machine_signals.h"
#include "tools/vboxsim/sim_faults.h"
#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// A live snapshot that lasts this long was left behind by its command.
constexpr double STALE_SNAPSHOT_SECONDS = 30;

void set_state(RUNTIME_RECORD& record, MACHINE_STATE state) {
    record.state = state;
    record.state_time = wall_seconds();
}

bool follows_the_guest(MACHINE_STATE state) {
    return state == MACHINE_STATE::RUNNING || state == MACHINE_STATE::PAUSED ||
           state == MACHINE_STATE::LIVE_SNAPSHOTTING;
}

}  // namespace

int MACHINE_LOOP::run(MACHINE_BODY& body) {
    install_machine_signal_handlers(body.has_children());
    if (!start_up(body)) return exit_status_;
    double last = monotonic_seconds();
    for (;;) {
        double tick_started = monotonic_seconds();
        if (!tick(tick_started - last)) return exit_status_;
        last = tick_started;
        body.between_ticks(running_, cpu_cap_, tick_started);
        machine_woken = 0;
    }
}

// Writes the log header and tells the waiting startvm that the process is
// up, then starts the guest.
bool MACHINE_LOOP::start_up(MACHINE_BODY& body) {
    body_ = &body;
    if (!lock_.acquire(ctx().home)) return end_unrecorded(1);
    RUNTIME_RECORD r;
    if (!load_runtime(ctx().home, machine().uuid, r)) return end_unrecorded(0);
    if (!log_.open(ctx(), machine())) {
        // Without its log the machine still runs; the wrapper then sees no process id.
    }
    log_.header(ctx(), !ctx().settings.no_pid);
    for (const std::string& marker : ctx().settings.log_markers) log_.line(marker);
    if (body.fails_to_power_up()) {
        logged_state_ = MACHINE_STATE::POWERED_OFF;
        return end(MACHINE_STATE::POWERED_OFF);
    }
    body.introduce();
    log_.state_change(std::nullopt, r.state);
    logged_state_ = r.state;
    r.observed = r.state;
    r.pid = ::getpid();
    r.pid_start = process_start_time(r.pid);
    r.launched = true;
    if (!save_runtime(ctx().home, machine().uuid, r)) return end_unrecorded(1);
    body.take_session(r);
    lock_.release();
    if (body.start()) return true;
    if (!lock_.acquire(ctx().home)) return end_unrecorded(1);
    return end(MACHINE_STATE::POWERED_OFF);
}

// One pass under the home lock.
bool MACHINE_LOOP::tick(double real_seconds) {
    body_->observe();
    guru_injected_ = control_file_settings(ctx()).guru_meditation;
    if (!lock_.acquire(ctx().home)) return end_unrecorded(1);
    RUNTIME_RECORD r;
    if (!load_own_record(r)) return end_unrecorded(0);
    follow_state(r, real_seconds);
    if (ended_) return false;
    if (r.state != logged_state_) {
        log_.state_change(logged_state_, r.state);
        logged_state_ = r.state;
    }
    body_->fill_record(r);
    r.observed = r.state;
    running_ = r.state == MACHINE_STATE::RUNNING;
    cpu_cap_ = r.cpu_cap;
    if (!save_runtime(ctx().home, machine().uuid, r)) {
        // The next pass tries again; readers keep the previous record meanwhile.
    }
    lock_.release();
    return true;
}

void MACHINE_LOOP::follow_state(RUNTIME_RECORD& r, double real_seconds) {
    if (follow_shown_state(r)) return;
    if (follow_end(r)) return;
    if (body_->panicked()) {
        if (r.state != MACHINE_STATE::GURU_MEDITATION) set_state(r, MACHINE_STATE::GURU_MEDITATION);
        return;
    }
    if (r.state == MACHINE_STATE::RUNNING && guru_injected_) {
        guru_meditation(r);
        return;
    }
    if ((r.state == MACHINE_STATE::STARTING || r.state == MACHINE_STATE::RESTORING) &&
        body_->booted()) {
        set_state(r, MACHINE_STATE::RUNNING);
    }
    if (r.state == MACHINE_STATE::LIVE_SNAPSHOTTING &&
        state_age_.seconds_in(r.state, r.state_time) > STALE_SNAPSHOT_SECONDS) {
        set_state(r, MACHINE_STATE::RUNNING);  // the taking command went away in the middle
    }
    body_->serve_requests(r);
    if (!ended_ && follows_the_guest(r.state)) body_->follow(r, real_seconds);
}

// A state the guest asked for is shown while it lasts, the guest stopped;
// then a final state ends the machine in it, and any other gives way to
// running again. A command that changes the state meanwhile (a power-off)
// and a signal go ahead as usual. True while the shown state decides.
bool MACHINE_LOOP::follow_shown_state(RUNTIME_RECORD& r) {
    std::optional<SHOWN_STATE> shown = body_->shown_state();
    if (!shown || machine_terminate_requested) return false;
    if (showing_ && r.state != shown->state) {
        showing_ = false;
        body_->shown_state_done();
        return false;
    }
    if (!showing_ && r.state != MACHINE_STATE::RUNNING) return false;
    if (!shown->over) {
        if (r.state != shown->state) set_state(r, shown->state);
        showing_ = true;
        return true;
    }
    showing_ = false;
    body_->shown_state_done();
    if (is_final_state(shown->state)) {
        if (shown->state == MACHINE_STATE::SAVED) body_->save(r);
        end(shown->state);
        return true;
    }
    set_state(r, MACHINE_STATE::RUNNING);
    return true;
}

// Ends the machine when it ended by itself or is to end now; true when it has.
bool MACHINE_LOOP::follow_end(RUNTIME_RECORD& r) {
    std::optional<MACHINE_STATE> final_state = body_->own_end();
    if (!final_state) final_state = requested_end(r);
    if (!final_state) return false;
    if (final_state == MACHINE_STATE::SAVED) body_->save(r);
    if (!ended_) end(*final_state);
    return true;
}

// The end that the record, a signal or the guest asks for now, if any.
std::optional<MACHINE_STATE> MACHINE_LOOP::requested_end(RUNTIME_RECORD& r) {
    // A machine whose folder was removed (its slot cleaned away) has nothing left to run for.
    if (!is_file_follow_symlinks(machine().settings_file.c_str())) {
        set_state(r, MACHINE_STATE::STOPPING);
    }
    if (r.state == MACHINE_STATE::GURU_MEDITATION) {
        // Without a guest to power down, a stuck machine told to end just ends.
        if (machine_terminate_requested) return MACHINE_STATE::ABORTED;
        return std::nullopt;
    }
    if (r.state == MACHINE_STATE::SAVING) return MACHINE_STATE::SAVED;
    if (machine_terminate_requested || body_->shutting_down()) r.state = MACHINE_STATE::STOPPING;
    if (r.state == MACHINE_STATE::STOPPING) return MACHINE_STATE::POWERED_OFF;
    return std::nullopt;
}

// The virtual processor stops for good, as on a triple fault; the process
// keeps the session until the machine is powered off.
void MACHINE_LOOP::guru_meditation(RUNTIME_RECORD& r) {
    body_->halt();
    set_state(r, MACHINE_STATE::GURU_MEDITATION);
}

bool MACHINE_LOOP::load_own_record(RUNTIME_RECORD& r) {
    return load_runtime(ctx().home, machine().uuid, r) && (r.pid == 0 || r.pid == ::getpid());
}

bool MACHINE_LOOP::without_home_lock(RUNTIME_RECORD& r, const std::function<void()>& action) {
    lock_.release();
    action();
    if (!lock_.acquire(ctx().home)) return end_unrecorded(1);
    if (!load_own_record(r)) return end_unrecorded(0);
    return true;
}

// Ends the machine with the home lock held: stores the final state in the
// settings file and closes the session. Returns false, as the machine is over.
bool MACHINE_LOOP::end(MACHINE_STATE final_state) {
    body_->stop();
    MACHINE_CONFIG m;
    if (load_machine(machine().settings_file, m)) {
        m.state = final_state;
        m.state_time = wall_seconds();
        m.saved_guest_time = final_state == MACHINE_STATE::SAVED ? body_->guest_time() : 0;
        if (!save_machine(m)) {
            // The settings file went away (the slot was removed); nothing is left to record.
        }
    }
    remove_runtime(ctx().home, machine().uuid);
    lock_.release();
    body_->finished();
    log_end(final_state);
    ended_ = true;
    exit_status_ =
        final_state == MACHINE_STATE::ABORTED || final_state == MACHINE_STATE::ABORTED_SAVED ? 1
                                                                                             : 0;
    return false;
}

// The session is gone (the home removed, another process took it) or the
// home cannot be locked: the machine ends without recording anything.
bool MACHINE_LOOP::end_unrecorded(int status) {
    body_->stop();
    lock_.release();
    ended_ = true;
    exit_status_ = status;
    return false;
}

void MACHINE_LOOP::log_end(MACHINE_STATE final_state) {
    if (final_state == logged_state_) return;
    log_.state_change(logged_state_, final_state);
    logged_state_ = final_state;
}

}  // namespace vboxsim
