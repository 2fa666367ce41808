// One session of the emulated client: sets up the slot, the init data and
// the shared memory, runs the job (again after a temporary exit when asked),
// carries out the control script and records everything.
#ifndef TOOLS_CLIENT_EMU_EMU_SESSION_H
#define TOOLS_CLIENT_EMU_EMU_SESSION_H

#include <csignal>
#include <memory>
#include <string>

#include "api/app_init_data.h"
#include "tools/client-emu/emu_channels.h"
#include "tools/client-emu/emu_display.h"
#include "tools/client-emu/emu_guest_watch.h"
#include "tools/client-emu/emu_options.h"
#include "tools/client-emu/emu_process.h"
#include "tools/client-emu/emu_record.h"
#include "tools/client-emu/emu_shmem.h"
#include "tools/client-emu/emu_stdin.h"

// Exit codes of the emulator.
enum EMU_EXIT_CODE {
    EMU_EXIT_SUCCESS = 0,
    EMU_EXIT_SETUP = 1,
    EMU_EXIT_USAGE = 2,
    EMU_EXIT_TEMPORARY = 3,
    EMU_EXIT_JOB_ERROR = 4,
    EMU_EXIT_CRASHED = 5,
    EMU_EXIT_TIMEOUT = 6,
};

// Interrupts received (SIGINT, SIGTERM, SIGHUP); the session's loop acts on them.
extern volatile std::sig_atomic_t emu_interrupts;

class EMU_SESSION {
public:
    EMU_SESSION(const EMU_OPTIONS& options, EMU_DISPLAY& display);

    // Runs the whole session; the emulator's exit code.
    [[nodiscard]] int run();
    const SESSION_RECORD& record() const { return record_; }

private:
    [[nodiscard]] int set_up(std::string& error);
    void run_job(RUN_RECORD& run);
    [[nodiscard]] bool start_run(RUN_RECORD& run, JOB_PROCESS& process, CLIENT_STANDIN& standin);
    void supervise(RUN_RECORD& run, JOB_PROCESS& process, CLIENT_STANDIN& standin,
                   PROCESS_END& end);
    void run_due_actions(double now, RUN_RECORD& run, JOB_PROCESS& process,
                         CLIENT_STANDIN& standin);
    void take_typed_actions(const std::vector<std::string>& lines, double now, RUN_RECORD& run,
                            JOB_PROCESS& process, CLIENT_STANDIN& standin);
    void take_interrupts(double now, RUN_RECORD& run, JOB_PROCESS& process);
    void act(const CONTROL_ACTION& action, const std::string& origin, double now, RUN_RECORD& run,
             JOB_PROCESS& process, CLIENT_STANDIN& standin);
    void reread(const CONTROL_ACTION& action, const std::string& origin, double now,
                RUN_RECORD& run);
    void check_timeout(double now, RUN_RECORD& run, JOB_PROCESS& process);
    // What it did, for the summary; empty when nothing was left.
    [[nodiscard]] std::string remove_left_machine() const;
    void crash_after_checkpoint(double now, RUN_RECORD& run, JOB_PROCESS& process,
                                CLIENT_STANDIN& standin);
    [[nodiscard]] bool wait_before_restart(RUN_RECORD& previous);
    void note(double now, RUN_RECORD& run, const std::string& text);
    std::string state_text(const RUN_RECORD& run) const;
    [[nodiscard]] double now() const;
    [[nodiscard]] int exit_code() const;

    const EMU_OPTIONS& options_;
    EMU_DISPLAY& display_;
    SESSION_RECORD record_;
    APP_INIT_DATA aid_;
    CLIENT_SHM shm_;
    STDIN_COMMANDS stdin_;
    std::unique_ptr<CLIENT_CHANNELS> channels_;  // of the current run
    GUEST_WATCH watch_;                          // of the current run
    std::string program_;
    std::size_t next_action_ = 0;  // script actions sorted by time
    std::vector<CONTROL_ACTION> script_;
    double start_ = 0;
    int trickle_count_ = 0;
    int interrupts_seen_ = 0;
    bool vanished_ = false;
    bool suspended_ = false;   // as last asked of the job
    bool crash_done_ = false;  // the crash after the first checkpoint
    std::string killed_by_;
    enum class TIMEOUT_STEP { none, quit, abort, killed };
    TIMEOUT_STEP timeout_step_ = TIMEOUT_STEP::none;
};

#endif
