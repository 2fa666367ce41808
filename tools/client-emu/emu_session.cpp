// The emulated client's session: runs of the job, the control script and
// the record of what happened.
#include "tools/client-emu/emu_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "lib/md5.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "tools/client-emu/emu_init_data.h"
#include "tools/client-emu/emu_outcome.h"
#include "tools/client-emu/emu_report.h"
#include "tools/client-emu/emu_slot.h"

// Runs a job under an emulated client, again after a temporary exit or a crash if restarts are on,
// and ends with a summary, an optional report and an exit code. Each run clears the slot's exit
// files, starts the process and loops in passes: interrupts, due script actions, channels, the
// watch, the timeout, then a poll for the job's end. Times count from the session's start, across
// runs. Interrupts arrive through this counter, which the loop only reads and compares with the
// number already handled.
volatile std::sig_atomic_t emu_interrupts = 0;

namespace {

// The client's pass: channels read, requests and heartbeats sent.
constexpr double PASS_SECONDS = 0.1;
// What the job is given after the timeout's quit, and then after its abort.
constexpr double TIMEOUT_QUIT_GRACE = 15;
constexpr double TIMEOUT_ABORT_GRACE = 10;
// The limit of each VBoxManage call that removes a machine left behind.
constexpr double VBOXMANAGE_SECONDS = 60;

// Picks the kinds that need nothing but a message to the job. reread has a message too, but
// init_data.xml must be rewritten before it is sent, so `act` handles it apart.
bool is_request(CONTROL_KIND kind) {
    return kind != CONTROL_KIND::reread && control_message(kind) != nullptr;
}

bool crashed(const RUN_RECORD& run) {
    return run.outcome.kind == RUN_END::killed && run.outcome.killed_by == "crash";
}

std::string action_note(CONTROL_KIND kind) {
    if (kind == CONTROL_KIND::kill) return "kill (SIGKILL)";
    if (kind == CONTROL_KIND::crash) return "crash: killed the job (SIGKILL) as a host crash would";
    return control_name(kind);
}

// A missing file counts as empty, which is right for a log that the job has not created yet.
long file_size(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// The floppy and DVD images in `slot` that a machine's
// "showvminfo --machinereadable" shows attached, with their medium kind.
std::vector<std::pair<std::string, std::string>> slot_media(const std::string& info,
                                                            const std::string& slot) {
    std::vector<std::pair<std::string, std::string>> media;
    // An attached image shows as a line such as "IDE-0-0"="/slot/cd.iso". Beginning the match at
    // the equals sign and ending it with a slash leaves out paths that merely contain the slot's
    // name, and a neighbour such as "/slot2".
    const std::string start = "=\"" + slot + "/";
    for (std::string::size_type at = info.find(start); at != std::string::npos;
         at = info.find(start, at + 1)) {
        // `at` is on the equals sign and at + 1 on the opening quote, so the path begins at at + 2
        // and runs to the next quote.
        const std::string::size_type end = info.find('"', at + 2);
        if (end == std::string::npos) break;
        const std::string path = info.substr(at + 2, end - at - 2);
        const auto ends_with = [&](const char* suffix) {
            const std::string s(suffix);
            return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
        };
        if (ends_with(".img")) media.emplace_back("floppy", path);
        if (ends_with(".iso")) media.emplace_back("dvd", path);
    }
    return media;
}

std::string describe_prefs(const std::vector<PREF_CHANGE>& prefs) {
    std::string text;
    for (const PREF_CHANGE& p : prefs) {
        char value[64];
        // "%g" drops needless zeros, so 50 shows as "50" and 0.5 as "0.5".
        std::snprintf(value, sizeof value, "%g", p.value);
        text += (text.empty() ? "" : ", ") + p.name + "=" + value;
    }
    return text.empty() ? "unchanged" : text;
}

}  // namespace

EMU_SESSION::EMU_SESSION(const EMU_OPTIONS& options, EMU_DISPLAY& display)
    : options_(options), display_(display), stdin_(options.stdin_mode), script_(options.script) {
    // The script is used up from the front by time. The sort is stable so that actions with the
    // same time run in the order they were given.
    std::stable_sort(script_.begin(), script_.end(),
                     [](const CONTROL_ACTION& a, const CONTROL_ACTION& b) { return a.at < b.at; });
}

// Seconds since the session started, on a clock that setting the system time does not move. It has
// meaning only once `run` has set start_.
double EMU_SESSION::now() const { return monotonic_time() - start_; }

// Returns the emulator's exit code. A failed set_up ends it before any run, with no summary or
// report; a report that cannot be written replaces the job's exit code with EMU_EXIT_SETUP.
int EMU_SESSION::run() {
    start_ = monotonic_time();
    record_.slot = absolute_path(options_.slot);
    record_.wrapper = options_.wrapper;
    record_.arguments = wrapper_arguments(options_);
    std::string error;
    if (set_up(error) != 0) {
        std::fprintf(stderr, "client-emu: %s\n", error.c_str());
        return EMU_EXIT_SETUP;
    }
    // The channels' note callback keeps a reference to its run and the watch is given a pointer to
    // the previous one. With room for max_runs reserved, emplace_back never moves the records they
    // refer to.
    record_.runs.reserve(static_cast<std::size_t>(options_.max_runs));
    for (int number = 1; number <= options_.max_runs; ++number) {
        record_.runs.emplace_back();
        RUN_RECORD& run = record_.runs.back();
        run.number = number;
        run_job(run);
        // Only a temporary exit or a crash leads to another run; a success, an error or a kill by
        // interrupt ends the session. The last permitted run does not wait for a restart that
        // would not come.
        bool again = (run.outcome.kind == RUN_END::temporary_exit || crashed(run)) &&
                     options_.restart && number < options_.max_runs && !record_.timed_out &&
                     !record_.interrupted;
        if (!again || !wait_before_restart(run)) break;
    }
    record_.ended = now();
    record_.logs = slot_logs(record_.slot);
    // Worked out before the summary and the report, since both are given the record that holds it.
    record_.exit_code = exit_code();
    display_.summary(record_, options_.report_file);
    if (!options_.report_file.empty() && write_report(record_, options_.report_file, error) != 0) {
        std::fprintf(stderr, "client-emu: %s\n", error.c_str());
        return EMU_EXIT_SETUP;
    }
    return record_.exit_code;
}

// Goes from checks to changes: the report path and the program are tried before the slot is
// prepared, so a mistyped option leaves the slot alone. The shared memory comes last because it is
// created in the slot.
int EMU_SESSION::set_up(std::string& error) {
    if (!options_.report_file.empty() && check_report_writable(options_.report_file, error) != 0) {
        return -1;
    }
    program_ = find_program(options_.wrapper);
    if (program_.empty()) {
        error = "cannot find an executable program " + options_.wrapper;
        return -1;
    }
    if (build_init_data(options_, aid_, error) != 0) return -1;
    if (prepare_slot(record_.slot, options_.files, error) != 0) return -1;
    return shm_.create(record_.slot, options_.shm_key, error);
}

// Carries one run from start to outcome. What belongs to a single run is reset here; the script
// position, the timeout step and the interrupt count carry on through the session.
void EMU_SESSION::run_job(RUN_RECORD& run) {
    JOB_PROCESS process;
    CLIENT_STANDIN standin;
    vanished_ = false;
    suspended_ = false;
    killed_by_.clear();
    if (!start_run(run, process, standin)) {
        run.ended = now();
        return;
    }
    PROCESS_END end;
    supervise(run, process, standin, end);
    // The job may have written its last messages between the final pass and its end, so the
    // channels are read once more. A client that has vanished must not see them.
    if (!vanished_) channels_->drain(now());
    watch_.finish(run);
    // Done before the end time is taken, so the run's end includes the time spent on the removal.
    const std::string left = record_.timed_out ? remove_left_machine() : std::string();
    run.ended = now();
    run.outcome = interpret_run_end(record_.slot, end, killed_by_, run.log_start);
    // The summary tells of it with the run's end.
    if (!left.empty()) run.outcome.meaning += "; " + left;
    note(run.ended, run, run.outcome.meaning);
    // The channels hold a reference to this run, so they go when it is over.
    channels_.reset();
}

// Prepares what the job will find and starts it. The steps share one `error`: once it is set, the
// init data and the process are skipped, and the run is recorded as not started.
bool EMU_SESSION::start_run(RUN_RECORD& run, JOB_PROCESS& process, CLIENT_STANDIN& standin) {
    // Exit files of the previous run would otherwise be read as this run's outcome.
    clear_exit_files(record_.slot);
    shm_.reset();
    std::string error;
    aid_.client_pid = 0;
    if (options_.client_pid) {
        if (standin.start() != 0) error = "cannot start the stand-in client process";
        aid_.client_pid = standin.pid();
    }
    if (error.empty()) (void)write_slot_init_data(record_.slot, aid_, error);
    CHANNEL_SETTINGS settings{record_.slot, options_.wss, options_.max_wss, options_.upload_status};
    channels_ = std::make_unique<CLIENT_CHANNELS>(
        shm_.segment(), settings, run, trickle_count_,
        [this, &run](double time, const std::string& text) { note(time, run, text); });
    // Taken before the job starts, so that output already in stderr.txt from earlier runs can be
    // told from this run's.
    run.log_start = file_size(record_.slot + "/stderr.txt");
    run.started = now();
    // The current record is already in the list, so the previous run is at size() - 2, and there
    // is none for the first run.
    watch_.begin(record_.slot, run,
                 record_.runs.size() > 1 ? &record_.runs[record_.runs.size() - 2] : nullptr,
                 options_.life_sign_limit);
    if (error.empty()) (void)process.start(record_.slot, program_, record_.arguments, error);
    if (!error.empty()) {
        run.outcome.kind = RUN_END::not_started;
        run.outcome.meaning = "not started: " + error;
        note(run.started, run, run.outcome.meaning);
        return false;
    }
    run.pid = process.pid();
    note(run.started, run, "started " + program_ + " (pid " + std::to_string(run.pid) + ")");
    return true;
}

// One pass takes about PASS_SECONDS, most of it spent waiting for typed input. It returns only
// when the process has ended, so a kill made in a pass is still followed through to its exit
// status in `end`.
void EMU_SESSION::supervise(RUN_RECORD& run, JOB_PROCESS& process, CLIENT_STANDIN& standin,
                            PROCESS_END& end) {
    for (;;) {
        double t = now();
        take_interrupts(t, run, process);
        run_due_actions(t, run, process, standin);
        if (!vanished_ && shm_.cut_short()) {
            // Its segment gone, the client can no longer speak to the job.
            note(t, run, "the client's shared memory file was cut short; the client is gone");
            vanished_ = true;
        }
        if (!vanished_) channels_->service(t);
        // `look` is called first so that it runs in every pass; a vanished client only loses the
        // abort that follows from it.
        if (watch_.look(t, run, [&](const std::string& text) { note(t, run, text); }) &&
            !vanished_) {
            channels_->queue_control("abort", control_message(CONTROL_KIND::abort), "watch", t);
        }
        check_timeout(t, run, process);
        crash_after_checkpoint(t, run, process, standin);
        // Polled after the actions and the timeout, so that what this pass did is recorded even if
        // the job ends in it.
        if (process.poll(end)) return;
        display_.progress(t, run, state_text(run));
        std::vector<std::string> lines;
        stdin_.wait(PASS_SECONDS, lines);
        // The wait may have lasted a whole pass, so typed actions get a fresh time and not `t`.
        take_typed_actions(lines, now(), run, process, standin);
    }
}

void EMU_SESSION::run_due_actions(double now, RUN_RECORD& run, JOB_PROCESS& process,
                                  CLIENT_STANDIN& standin) {
    // Script times count from the session's start and the position outlives a run, so each action
    // happens once. One due at 40 s while a restart is being waited for is carried out in the
    // first pass of the next run.
    while (next_action_ < script_.size() && script_[next_action_].at <= now) {
        act(script_[next_action_++], "script", now, run, process, standin);
    }
}

void EMU_SESSION::take_typed_actions(const std::vector<std::string>& lines, double now,
                                     RUN_RECORD& run, JOB_PROCESS& process,
                                     CLIENT_STANDIN& standin) {
    for (const std::string& line : lines) {
        // Pressing Enter on an empty line is ignored and not reported as an unknown action.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        CONTROL_ACTION action;
        std::string error;
        if (!parse_control_action(line, action, error)) {
            note(now, run,
                 error +
                     "; actions: suspend resume quit abort reread[:NAME=VALUE,...] "
                     "network_available suspend_network resume_network "
                     "stop_heartbeat start_heartbeat vanish kill crash");
            // A typing mistake is only noted; the job runs on and the next line is still taken.
            continue;
        }
        act(action, "stdin", now, run, process, standin);
    }
}

// The first interrupt asks the job to quit, and a later one kills it. With the client vanished
// even the first one kills, as no request can reach the job. Two that arrive within one pass are
// seen as a count of 2 and kill at once.
void EMU_SESSION::take_interrupts(double now, RUN_RECORD& run, JOB_PROCESS& process) {
    int count = emu_interrupts;
    if (count <= interrupts_seen_) return;
    interrupts_seen_ = count;
    record_.interrupted = true;
    run.actions.push_back({now, count == 1 ? "quit" : "kill", "signal"});
    if (count == 1 && !vanished_) {
        channels_->queue_control("quit", control_message(CONTROL_KIND::quit), "signal", now);
        note(now, run, "interrupted: asking the job to quit (interrupt again to kill it)");
        return;
    }
    if (killed_by_.empty()) killed_by_ = "interrupt";
    process.kill_now();
    note(now, run, "interrupted: killed the job (SIGKILL)");
}

// The one place where script, typed and checkpoint actions are carried out. The action is recorded
// before it takes effect, with its origin, so the report has it even if the job ends from it.
void EMU_SESSION::act(const CONTROL_ACTION& action, const std::string& origin, double now,
                      RUN_RECORD& run, JOB_PROCESS& process, CLIENT_STANDIN& standin) {
    run.actions.push_back({now, action.text, origin});
    const char* name = control_name(action.kind);
    if (is_request(action.kind)) {
        // This follows what the client asked for, not what the job did, and serves the state shown
        // by state_text.
        if (action.kind == CONTROL_KIND::suspend) suspended_ = true;
        if (action.kind == CONTROL_KIND::resume) suspended_ = false;
        channels_->queue_control(name, control_message(action.kind), origin, now);
        return;
    }
    switch (action.kind) {
        case CONTROL_KIND::reread:
            return reread(action, origin, now, run);
        case CONTROL_KIND::suspend_network:
        case CONTROL_KIND::resume_network:
            channels_->set_network_suspended(action.kind == CONTROL_KIND::suspend_network);
            break;
        case CONTROL_KIND::stop_heartbeat:
        case CONTROL_KIND::start_heartbeat:
            channels_->set_heartbeats(action.kind == CONTROL_KIND::start_heartbeat);
            break;
        case CONTROL_KIND::vanish:
            vanished_ = true;
            standin.stop();
            break;
        case CONTROL_KIND::kill:
        case CONTROL_KIND::crash:
            // The first cause stands: a job killed by "crash" and then by "kill" before its end
            // was seen still counts as a crash, which decides whether it is started again.
            if (killed_by_.empty()) killed_by_ = name;
            process.kill_now();
            break;
        default:
            break;
    }
    note(now, run, action_note(action.kind));
}

void EMU_SESSION::crash_after_checkpoint(double now, RUN_RECORD& run, JOB_PROCESS& process,
                                         CLIENT_STANDIN& standin) {
    // crash_done_ lasts for the whole session. If it were reset with each run, the restarted job
    // would be crashed at its next checkpoint too, and again until the runs ran out.
    if (!options_.crash_after_checkpoint || crash_done_ || run.checkpoints.empty()) return;
    crash_done_ = true;
    CONTROL_ACTION crash;
    crash.kind = CONTROL_KIND::crash;
    crash.text = "crash";
    act(crash, "checkpoint", now, run, process, standin);
}

// The file is rewritten before the message is queued, or the job could read the old preferences.
// The changes stay in aid_, so a later run starts with them as well.
void EMU_SESSION::reread(const CONTROL_ACTION& action, const std::string& origin, double now,
                         RUN_RECORD& run) {
    apply_pref_changes(aid_, action.prefs);
    std::string error;
    if (write_slot_init_data(record_.slot, aid_, error) != 0) {
        note(now, run, error);
        // With no new file to read, the job is not asked to read it.
        return;
    }
    note(now, run, "preferences rewritten (" + describe_prefs(action.prefs) + ")");
    channels_->queue_control("reread", control_message(CONTROL_KIND::reread), origin, now);
}

// At the timeout the run ends as a client ends it: the job is asked to quit,
// then to abort, and only then killed.
void EMU_SESSION::check_timeout(double now, RUN_RECORD& run, JOB_PROCESS& process) {
    // The limit is on the session, so time used by earlier runs and the waits between them counts.
    // With a timeout of 100 the job is asked to quit at 100 s, to abort at 115 s and is killed at
    // 125 s.
    if (!options_.timeout || now < *options_.timeout) return;
    const double since = now - *options_.timeout;
    char text[128];
    if (timeout_step_ == TIMEOUT_STEP::none) {
        record_.timed_out = true;
        timeout_step_ = TIMEOUT_STEP::quit;
        // After a vanish nothing can be asked of the job, but the steps still pass in order and
        // the kill comes at the same time.
        if (!vanished_)
            channels_->queue_control("quit", control_message(CONTROL_KIND::quit), "timeout", now);
        std::snprintf(text, sizeof text, "timeout after %g s: asked the job to quit",
                      *options_.timeout);
        note(now, run, text);
    } else if (timeout_step_ == TIMEOUT_STEP::quit && since >= TIMEOUT_QUIT_GRACE) {
        timeout_step_ = TIMEOUT_STEP::abort;
        if (!vanished_)
            channels_->queue_control("abort", control_message(CONTROL_KIND::abort), "timeout", now);
        std::snprintf(text, sizeof text, "timeout: the job did not quit in %g s; asked it to abort",
                      TIMEOUT_QUIT_GRACE);
        note(now, run, text);
    } else if (timeout_step_ == TIMEOUT_STEP::abort &&
               since >= TIMEOUT_QUIT_GRACE + TIMEOUT_ABORT_GRACE) {
        timeout_step_ = TIMEOUT_STEP::killed;
        killed_by_ = "timeout";
        process.kill_now();
        std::snprintf(text, sizeof text,
                      "timeout: the job did not abort in %g s; killed it (SIGKILL)",
                      TIMEOUT_ABORT_GRACE);
        note(now, run, text);
    }
}

// After a timeout, whatever machine of the job the run left behind is
// powered off and removed, through the VirtualBox of the run (the
// emulator's PATH and VBOX_USER_HOME, which the job inherited).
std::string EMU_SESSION::remove_left_machine() const {
    // The name is the prefix and the first 16 hex digits of the MD5 of the result name, so it can
    // be found again without asking the job. It must match the name the machine was created under.
    const std::string name = "ganto_" + md5_string(std::string(aid_.result_name)).substr(0, 16);
    std::string output;
    // This output also serves for the attached images further down; it has to be taken now,
    // because the machine cannot be queried once it is unregistered.
    if (run_with_limit({"VBoxManage", "-q", "showvminfo", name, "--machinereadable"},
                       VBOXMANAGE_SECONDS, output) != 0) {
        return std::string();
    }
    const std::string marker = "VMState=\"";
    std::string state;
    std::string::size_type at = output.find(marker);
    if (at != std::string::npos) {
        at += marker.size();
        // From VMState="running" this takes "running". If the marker is missing the state stays
        // empty, which leads to a power-off attempt and is reported as unknown.
        state = output.substr(at, output.find('"', at) - at);
    }
    std::string steps;
    // In these three states the machine is not running, so there is nothing to power off; in
    // others it has to be stopped first, as VirtualBox does not unregister a running machine.
    if (state != "poweroff" && state != "aborted" && state != "saved") {
        std::string ignored;
        const bool off = run_with_limit({"VBoxManage", "-q", "controlvm", name, "poweroff"},
                                        VBOXMANAGE_SECONDS, ignored) == 0;
        // A failed power-off does not end the attempt: the removal is still tried, and the
        // sentence tells how both went.
        steps = off ? "powered off, " : "power-off failed, ";
    }
    std::string removal;
    const bool removed = run_with_limit({"VBoxManage", "-q", "unregistervm", name, "--delete"},
                                        VBOXMANAGE_SECONDS, removal) == 0;
    // The images it deletes are its hard disks; a floppy or DVD image stays
    // known to VirtualBox until it is closed.
    for (const auto& [kind, path] : slot_media(output, record_.slot)) {
        std::string ignored;
        (void)run_with_limit({"VBoxManage", "-q", "closemedium", kind, path}, VBOXMANAGE_SECONDS,
                             ignored);
    }
    // The text is put inside a one-line note, so line ends from VBoxManage are cut off.
    while (!removal.empty() && (removal.back() == '\n' || removal.back() == '\r'))
        removal.pop_back();
    return "after the timeout the machine " + name + " was left behind (" +
           (state.empty() ? "state unknown" : state) + "): " + steps +
           (removed ? "removed" : "could not be removed: " + removal);
}

// Returns true when the next run may start, and false when an interrupt or the timeout ends the
// session first.
bool EMU_SESSION::wait_before_restart(RUN_RECORD& previous) {
    // After a crash the client starts the job once the host is back.
    double asked = crashed(previous) ? options_.restart_delay : previous.outcome.delay;
    // restart_delay is the upper limit: if the job asks for 300 s and the limit is 10, the wait is
    // 10 s, while a job asking for 5 s gets 5. A negative delay counts as none.
    double wait = std::max(0.0, std::min(asked, options_.restart_delay));
    char text[128];
    if (crashed(previous)) {
        std::snprintf(text, sizeof text, "starting the job again in %g s, as after a host crash",
                      wait);
    } else {
        std::snprintf(text, sizeof text, "starting the job again in %g s (it asked for %d s)", wait,
                      previous.outcome.delay);
    }
    note(now(), previous, text);
    double until = now() + wait;
    // The wait is cut into short sleeps so that an interrupt or the timeout is noticed within
    // about one pass.
    while (now() < until) {
        double t = now();
        // No job is running that could be asked to quit, so a single interrupt is enough to end
        // the session here.
        if (emu_interrupts > interrupts_seen_) {
            record_.interrupted = true;
            return false;
        }
        if (options_.timeout && t >= *options_.timeout) {
            record_.timed_out = true;
            return false;
        }
        ganto_sleep(std::min(PASS_SECONDS, until - t));
    }
    // A timeout that falls during the wait ends the session before another run.
    if (options_.timeout && now() >= *options_.timeout) record_.timed_out = true;
    return !record_.timed_out;
}

// Puts an event in the run's record and on the display together, so the report and the screen tell
// the same story.
void EMU_SESSION::note(double now, RUN_RECORD& run, const std::string& text) {
    run.events.push_back({now, text});
    display_.event(now, run.number, text);
}

// Builds the short state for the progress display. A vanished client and a stopped machine each
// stand alone; otherwise the network, heartbeat and watch states are added to "running" or
// "suspended".
std::string EMU_SESSION::state_text(const RUN_RECORD& run) const {
    if (vanished_) return "client vanished";
    // The wrapper cleans up for some seconds after its machine has stopped.
    int machine = run.last_status.other_pid;
    // A pid of 0 means that no machine was reported, so only a positive one that no longer runs
    // counts as stopped.
    if (machine > 0 && !process_running(machine)) return "machine stopped, job ending";
    std::string state = suspended_ ? "suspended" : "running";
    if (channels_ && channels_->network_suspended()) state += ", network suspended";
    if (channels_ && !channels_->heartbeats_on()) state += ", no heartbeats";
    std::string ending = watch_.state(now());
    return ending.empty() ? state : state + ", " + ending;
}

// Maps the last run's outcome to the emulator's exit code; earlier runs do not affect it. With no
// run at all it is the setup code.
int EMU_SESSION::exit_code() const {
    if (record_.runs.empty()) return EMU_EXIT_SETUP;
    const RUN_OUTCOME& o = record_.runs.back().outcome;
    // A run the timeout ended, by its quit, abort or kill.
    if (record_.timed_out && o.kind != RUN_END::success && o.kind != RUN_END::not_started)
        return EMU_EXIT_TIMEOUT;
    switch (o.kind) {
        case RUN_END::success:
            return EMU_EXIT_SUCCESS;
        case RUN_END::temporary_exit:
            return EMU_EXIT_TEMPORARY;
        case RUN_END::error:
        case RUN_END::unfinished:
            return EMU_EXIT_JOB_ERROR;
        case RUN_END::crashed:
            return EMU_EXIT_CRASHED;
        case RUN_END::killed:
            // Reached with the timeout's kill already answered above when timed_out is set, so
            // other kills, by interrupt, "kill" or "crash", share the crash code.
            return o.killed_by == "timeout" ? EMU_EXIT_TIMEOUT : EMU_EXIT_CRASHED;
        case RUN_END::not_started:
            return EMU_EXIT_SETUP;
    }
    return EMU_EXIT_SETUP;
}
