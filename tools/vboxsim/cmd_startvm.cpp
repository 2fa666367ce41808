// "startvm": opens the machine's session, launches the machine process and
// waits until the machine runs (or fails to power up).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/machine_engine.h"
#include "tools/vboxsim/machine_process.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

const double START_TIMEOUT_SECONDS = 60;

// Builds an error that has no context, source file or line to show, so the two flags for the
// callee and context parts are switched off as well.
API_ERROR start_error(const std::string& message) {
    API_ERROR error{message, NS_ERROR_FAILURE, "Console", "IConsole", "", "", 0};
    error.callee = false;
    error.context_line = false;
    return error;
}

// Returned when the machine already has a live session, before anything about that session is
// touched.
int report_already_locked(const CONTEXT& ctx, const std::string& name) {
    API_ERROR error{
        "The machine '" + name + "' is already locked by a session (or being locked or unlocked)",
        VBOX_E_INVALID_OBJECT_STATE,
        "Machine",
        "IMachine",
        "LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), "
        "progress.asOutParam())",
        "VBoxManageMisc.cpp",
        881};
    return report_api_error(ctx, error);
}

// Loads the machine's guest script; false (error printed) when it does not parse.
bool load_script(const CONTEXT& ctx, const MACHINE_CONFIG& m, GUEST_SCRIPT& script, int& status) {
    std::string path = find_guest_script(m, ctx.home);
    // A machine without a script is not an error: the script object simply keeps its default
    // contents.
    if (path.empty()) return true;
    std::string text;
    std::string problem;
    if (!read_file(path, text)) {
        problem = "cannot be read";
    } else if (!parse_guest_script(text, script, problem)) {
        problem = problem.empty() ? "is not valid" : problem;
    } else {
        script.source = path;
        return true;
    }
    API_ERROR error{"The guest script '" + path + "' " +
                        (problem.compare(0, 5, "line ") == 0 ? "has an error at " : "") + problem,
                    VBOX_E_VM_ERROR,
                    "Console",
                    "IConsole",
                    "",
                    "",
                    0};
    error.callee = false;
    error.context_line = false;
    status = report_api_error(ctx, error);
    return false;
}

// Builds the first run-time record of a session from the configuration. A saved machine starts as
// restoring with its saved guest time, any other as starting with guest time 0; wait_for_start
// treats exactly these two states as not yet up.
RUNTIME_RECORD new_session(const MACHINE_CONFIG& m) {
    RUNTIME_RECORD r;
    bool saved = m.state == MACHINE_STATE::SAVED;
    r.state = saved ? MACHINE_STATE::RESTORING : MACHINE_STATE::STARTING;
    r.state_time = wall_seconds();
    // The machine process does not exist yet, so the record names this command's own process as
    // the launcher.
    r.launcher = ::getpid();
    r.guest_time = saved ? m.saved_guest_time : 0;
    // atoi turns an empty or non-numeric setting into 0 without reporting anything.
    r.cpu_cap = std::atoi(m.setting("cpuexecutioncap").c_str());
    r.cable = m.setting("cableconnected1") == "on";
    // If no group has the name from the setting, the limit keeps its default; if several do, the
    // last one counts.
    for (const BANDWIDTH_GROUP& g : m.bandwidth_groups) {
        if (g.name == m.setting("nicbandwidthgroup1")) r.net_limit = g.limit_bytes;
    }
    return r;
}

// The outcomes differ in what is left behind. After ENDED the run-time record is already gone,
// while after VANISHED or TIMED_OUT there may be a record, and perhaps a process, to clean up.
enum class START_OUTCOME { RUNNING, ENDED, VANISHED, TIMED_OUT };

// Polls the run-time record until it leaves its starting states, disappears, or the process dies.
// The home lock is held only while looking, and the caller must have released its own store
// before.
START_OUTCOME wait_for_start(const CONTEXT& ctx, const std::string& uuid, int pid) {
    double deadline = monotonic_seconds() + START_TIMEOUT_SECONDS;
    while (monotonic_seconds() < deadline) {
        HOME_LOCK lock;
        RUNTIME_RECORD r;
        if (!lock.acquire(ctx.home)) return START_OUTCOME::VANISHED;
        if (!load_runtime(ctx.home, uuid, r)) return START_OUTCOME::ENDED;
        // Any later state counts as started, not just running, so a guest that has moved on
        // between two looks is not mistaken for a failed start.
        if (r.state != MACHINE_STATE::STARTING && r.state != MACHINE_STATE::RESTORING) {
            return START_OUTCOME::RUNNING;
        }
        // With this setting a machine may stay in its starting state on purpose, so it is enough
        // that the process has marked the record as launched.
        if (r.launched && ctx.settings.stuck_starting) return START_OUTCOME::RUNNING;
        // Checked after the record, so that a process which removed its record before exiting
        // gives ENDED and not VANISHED.
        if (process_start_time(pid) < 0) return START_OUTCOME::VANISHED;
        lock.release();
        sleep_seconds(0.005);
    }
    return START_OUTCOME::TIMED_OUT;
}

// The session of a machine whose process never came up is closed again.
void close_failed_session(HOME_STORE& store, MACHINE_CONFIG& m) {
    // The command released the store before launching, so the home has to be opened again and the
    // session looked up anew.
    if (!store.open()) return;
    RUNTIME_RECORD record;
    if (load_live_session(store.ctx(), m, record)) {
        // The test matters because kill with 0 would signal this command's own process group, and
        // with -1 nearly every process the user may signal.
        if (record.pid > 0) ::kill(record.pid, SIGKILL);
        // Without this the next startvm could find the leftover session and refuse the machine as
        // locked.
        remove_runtime(store.ctx().home, m.uuid);
    }
}

// Picks the message for a failed start. The marker text is used only when the session ended by
// itself and a marker is set; without one, ENDED is worded like a vanished process.
int report_start_outcome(CONTEXT& ctx, START_OUTCOME outcome, const std::string& name) {
    const std::string& marker = ctx.settings.start_fail_marker;
    std::string message;
    if (outcome == START_OUTCOME::ENDED && !marker.empty()) {
        message = "Failed to power up the virtual machine (" + marker + ")";
    } else if (outcome == START_OUTCOME::TIMED_OUT) {
        message = "The virtual machine '" + name + "' did not finish powering up in time";
    } else {
        message = "The virtual machine '" + name +
                  "' has terminated unexpectedly during startup with exit code 1 (0x1)";
    }
    report_api_error(ctx, start_error(message));
    // Before version 5.0 the command prints the error and still returns the success status, so
    // callers must not take the exit status alone as proof of a start.
    return ctx.version.at_least(5, 0) ? EXIT_FAILED : EXIT_OK;
}

// The first argument without a leading dash becomes the machine, and a second one is an invalid
// parameter. Values of --putenv and -E are consumed and dropped, and --type is only checked
// against the allowed names.
int read_start_options(CONTEXT& ctx, const ARGS& args, std::string& target) {
    ARG_READER reader(args);
    std::string option;
    while (reader.next(option)) {
        std::string value;
        if (option == "--type" || option == "--putenv" || option == "-E") {
            if (!reader.take_value(value)) return report_missing_value(ctx, option);
            if (option == "--type" && value != "headless" && value != "gui" && value != "sdl" &&
                value != "separate") {
                return report_syntax_error(ctx, "Invalid session type '" + value + "'");
            }
        } else if (target.empty() && option.compare(0, 1, "-") != 0) {
            target = option;
        } else {
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        }
    }
    if (target.empty()) return report_syntax_error(ctx, "VM name or UUID required");
    return EXIT_OK;
}

}  // namespace

// Checks everything that can refuse the start, writes the session record, and only then launches
// the process and waits for it. The record is saved while the store is still open, so that another
// startvm coming next can see the session.
int cmd_startvm(CONTEXT& ctx, const ARGS& args) {
    std::string target;
    if (int status = read_start_options(ctx, args, target)) return status;
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_LAUNCH launch;
    int status = EXIT_OK;
    if (!store.find_machine(target, launch.machine, status, "VBoxManageMisc.cpp")) return status;
    // A reference into the launch data, so what the engine receives is the same configuration that
    // is checked here.
    MACHINE_CONFIG& m = launch.machine;
    RUNTIME_RECORD record;
    // The session check comes before the script and engine checks, so a machine in use is reported
    // as locked whatever else may be wrong with it.
    if (load_live_session(ctx, m, record)) return report_already_locked(ctx, m.name);
    if (!load_script(ctx, m, launch.script, status)) return status;
    if (int refused = engine_of(ctx).check_start(ctx, m)) return refused;
    print_out(ctx.version.at_least(4, 1) ? "Waiting for VM \"" + target + "\" to power on...\n"
                                         : "Waiting for the VM to power on...\n");
    record = new_session(m);
    launch.ctx = ctx;
    launch.from_saved = m.state == MACHINE_STATE::SAVED;
    launch.start_guest_time = record.guest_time;
    if (!save_runtime(ctx.home, m.uuid, record)) {
        return report_api_error(ctx, start_error("Cannot open a session for the machine"));
    }
    // wait_for_start takes the home lock itself, so the store has to let go of it first.
    store.release();
    // Text still in the buffer would be copied into a forked child and could then appear twice.
    flush_out();
    int pid = engine_of(ctx).launch(launch);
    if (pid < 0) {
        close_failed_session(store, m);
        return report_api_error(ctx,
                                start_error(std::string("Failed to launch the machine process (") +
                                            std::strerror(errno) + ")"));
    }
    START_OUTCOME outcome = wait_for_start(ctx, m.uuid, pid);
    if (outcome != START_OUTCOME::RUNNING) {
        // ENDED means the record is already gone, so there is no session left to close.
        if (outcome != START_OUTCOME::ENDED) close_failed_session(store, m);
        return report_start_outcome(ctx, outcome, m.name);
    }
    service_log(
        ctx, "Started machine '" + m.name + "' {" + m.uuid + "}, process " + std::to_string(pid));
    print_out(ctx.version.at_least(4, 1) ? "VM \"" + target + "\" has been successfully started.\n"
                                         : "VM has been successfully started.\n");
    return EXIT_OK;
}

}  // namespace vboxsim
