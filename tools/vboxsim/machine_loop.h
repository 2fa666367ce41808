// The loop of every machine process, whatever runs its guest. Each tick,
// under the home lock, it loads the run-time record, ends when the session
// is no longer its own or the machine's folder has gone, follows the state
// commands set (power off, save, the guest's own end, guru meditation, a
// live snapshot left behind), lets the body do the guest's part, logs a
// state change and saves the record. The body is what differs: a scripted
// guest in the stand-in, a QEMU process in the QEMU backend.
#ifndef TOOLS_VBOXSIM_MACHINE_LOOP_H
#define TOOLS_VBOXSIM_MACHINE_LOOP_H

#include <functional>
#include <optional>
#include <string>

#include "tools/vboxsim/machine_process.h"
#include "tools/vboxsim/sim_lock.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_time.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

// Time between the loop's ticks (a signal or a woken machine cuts it short).
constexpr double MACHINE_TICK_SECONDS = 0.1;

// What runs a machine's guest; made with the loop it is plugged into. The
// loop calls it in this order: at start-up fails_to_power_up, introduce and
// take_session (home lock held), then start; each tick observe, then (lock
// held) own_end, shutting_down, panicked, booted, halt, serve_requests and
// follow as the state asks, fill_record; then, without the lock,
// between_ticks. At the end save (for a saved state), stop, and finished
// once the end is recorded.
// A state a guest script put the machine in, and whether its time is over.
struct SHOWN_STATE {
    MACHINE_STATE state;
    bool over;
};

class MACHINE_BODY {
public:
    virtual ~MACHINE_BODY() = default;

    // Whether a child process's end should wake the loop (SIGCHLD).
    virtual bool has_children() const { return false; }
    // True when the machine cannot power up; the log then holds why, its
    // state changes included.
    virtual bool fails_to_power_up() { return false; }
    // Lines of the log before the first state change.
    virtual void introduce() {}
    // The record of the new session, for what the body takes over from it.
    virtual void take_session(const RUNTIME_RECORD&) {}
    // Starts the guest; false (the log says why) when it cannot.
    virtual bool start() = 0;

    // Reads what the guest did since the last tick.
    virtual void observe() {}
    // The state the machine came to by itself (the guest crashed, its
    // process ended), if it did.
    virtual std::optional<MACHINE_STATE> own_end() = 0;
    // The guest shuts down (its own power-off, or the power button it obeyed).
    virtual bool shutting_down() const = 0;
    // The guest stopped for good, the processor in a fatal state.
    virtual bool panicked() const { return false; }
    // A starting (or restoring) machine runs now.
    virtual bool booted() const { return true; }
    // Stops the guest where it is, for a guru meditation injected from outside.
    virtual void halt() {}
    // The state the guest asked to be shown in, if any, and its end.
    virtual std::optional<SHOWN_STATE> shown_state() const { return std::nullopt; }
    virtual void shown_state_done() {}
    // Requests in the record (snapshots, the power button), in any state.
    virtual void serve_requests(RUNTIME_RECORD& record) = 0;
    // A machine that runs, is paused or takes a live snapshot: throttles and
    // the guest's clock, `real_seconds` after the last tick.
    virtual void follow(RUNTIME_RECORD& record, double real_seconds) = 0;
    // The body's part of the record: guest clock, byte counters.
    virtual void fill_record(RUNTIME_RECORD& record) = 0;
    virtual double guest_time() const = 0;
    // The guest's work and the wait until the next tick.
    virtual void between_ticks(bool running, int cpu_cap, double tick_started) = 0;

    // Saves the guest's state for a later start; the home lock is held.
    virtual void save(RUNTIME_RECORD&) {}
    // Ends the guest (it may have ended already).
    virtual void stop() {}
    // The end is recorded and the lock released: last lines and clean-up.
    virtual void finished() {}
};

class MACHINE_LOOP {
public:
    explicit MACHINE_LOOP(const MACHINE_LAUNCH& launch) : launch_(launch) {}

    // Runs the machine to its end; the process's exit status (1 after an abort).
    int run(MACHINE_BODY& body);

    // The steps of run(), for tests: false once the machine has ended.
    bool start_up(MACHINE_BODY& body);
    bool tick(double real_seconds);
    int exit_status() const { return exit_status_; }

    // For the body: runs `action` without the home lock, so that other
    // commands go on meanwhile, then takes the lock and reloads the record,
    // which they may have changed. False when the session is no longer this
    // process's: the machine has then ended, recording nothing.
    bool without_home_lock(RUNTIME_RECORD& record, const std::function<void()>& action);
    VM_LOG& log() { return log_; }
    const CONTEXT& ctx() const { return launch_.ctx; }
    const MACHINE_CONFIG& machine() const { return launch_.machine; }
    const MACHINE_LAUNCH& launch() const { return launch_; }

private:
    bool load_own_record(RUNTIME_RECORD& record);
    void follow_state(RUNTIME_RECORD& record, double real_seconds);
    bool follow_shown_state(RUNTIME_RECORD& record);
    bool follow_end(RUNTIME_RECORD& record);
    std::optional<MACHINE_STATE> requested_end(RUNTIME_RECORD& record);
    void guru_meditation(RUNTIME_RECORD& record);
    bool end(MACHINE_STATE final_state);
    bool end_unrecorded(int status);
    void log_end(MACHINE_STATE final_state);

    MACHINE_LAUNCH launch_;
    MACHINE_BODY* body_ = nullptr;
    VM_LOG log_;
    HOME_LOCK lock_;
    STATE_AGE state_age_;
    std::optional<MACHINE_STATE> logged_state_;
    bool showing_ = false;        // the record holds the body's shown state
    bool guru_injected_ = false;  // the control file's directive, read before each tick
    bool running_ = false;        // after the last tick
    int cpu_cap_ = 100;
    bool ended_ = false;
    int exit_status_ = 0;
};

}  // namespace vboxsim

#endif
