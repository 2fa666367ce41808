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

const double kStartTimeoutSeconds = 60;

ApiError start_error(const std::string& message) {
    ApiError error{message, VBOX_E_FAIL, "Console", "IConsole", "", "", 0};
    error.callee = false;
    error.context_line = false;
    return error;
}

int report_already_locked(const Context& ctx, const std::string& name) {
    ApiError error{"The machine '" + name + "' is already locked by a session (or being locked or unlocked)",
                   VBOX_E_INVALID_OBJECT_STATE, "Machine", "IMachine",
                   "LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), progress.asOutParam())",
                   "VBoxManageMisc.cpp", 881};
    return report_api_error(ctx, error);
}

// Loads the machine's guest script; false (error printed) when it does not parse.
bool load_script(const Context& ctx, const MachineConfig& m, GuestScript& script, int& status) {
    std::string path = find_guest_script(m, ctx.home);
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
    ApiError error{"The guest script '" + path + "' " + (problem.compare(0, 5, "line ") == 0 ? "has an error at " : "") +
                       problem,
                   VBOX_E_VM_ERROR, "Console", "IConsole", "", "", 0};
    error.callee = false;
    error.context_line = false;
    status = report_api_error(ctx, error);
    return false;
}

RuntimeRecord new_session(const MachineConfig& m) {
    RuntimeRecord r;
    bool saved = m.state == MACHINE_STATE::SAVED;
    r.state = saved ? MACHINE_STATE::RESTORING : MACHINE_STATE::STARTING;
    r.state_time = wall_seconds();
    r.launcher = ::getpid();
    r.guest_time = saved ? m.saved_guest_time : 0;
    r.cpu_cap = std::atoi(m.setting("cpuexecutioncap").c_str());
    r.cable = m.setting("cableconnected1") == "on";
    for (const BandwidthGroup& g : m.bandwidth_groups) {
        if (g.name == m.setting("nicbandwidthgroup1")) r.net_limit = g.limit_bytes;
    }
    return r;
}

enum class StartOutcome { kRunning, kEnded, kVanished, kTimedOut };

StartOutcome wait_for_start(const Context& ctx, const std::string& uuid, int pid) {
    double deadline = monotonic_seconds() + kStartTimeoutSeconds;
    while (monotonic_seconds() < deadline) {
        HomeLock lock;
        RuntimeRecord r;
        if (!lock.acquire(ctx.home)) return StartOutcome::kVanished;
        if (!load_runtime(ctx.home, uuid, r)) return StartOutcome::kEnded;
        if (r.state != MACHINE_STATE::STARTING && r.state != MACHINE_STATE::RESTORING) return StartOutcome::kRunning;
        if (r.launched && ctx.settings.stuck_starting) return StartOutcome::kRunning;
        if (process_start_time(pid) < 0) return StartOutcome::kVanished;
        lock.release();
        sleep_seconds(0.005);
    }
    return StartOutcome::kTimedOut;
}

// The session of a machine whose process never came up is closed again.
void close_failed_session(HomeStore& store, MachineConfig& m) {
    if (!store.open()) return;
    RuntimeRecord record;
    if (load_live_session(store.ctx(), m, record)) {
        if (record.pid > 0) ::kill(record.pid, SIGKILL);
        remove_runtime(store.ctx().home, m.uuid);
    }
}

int report_start_outcome(Context& ctx, StartOutcome outcome, const std::string& name) {
    const std::string& marker = ctx.settings.start_fail_marker;
    std::string message;
    if (outcome == StartOutcome::kEnded && !marker.empty()) {
        message = "Failed to power up the virtual machine (" + marker + ")";
    } else if (outcome == StartOutcome::kTimedOut) {
        message = "The virtual machine '" + name + "' did not finish powering up in time";
    } else {
        message = "The virtual machine '" + name + "' has terminated unexpectedly during startup with exit code 1 (0x1)";
    }
    report_api_error(ctx, start_error(message));
    return ctx.version.at_least(5, 0) ? kExitFailure : kExitSuccess;
}

int read_start_options(Context& ctx, const Args& args, std::string& target) {
    ArgReader reader(args);
    std::string option;
    while (reader.next(option)) {
        std::string value;
        if (option == "--type" || option == "--putenv" || option == "-E") {
            if (!reader.take_value(value)) return report_missing_value(ctx, option);
            if (option == "--type" && value != "headless" && value != "gui" && value != "sdl" && value != "separate") {
                return report_syntax_error(ctx, "Invalid session type '" + value + "'");
            }
        } else if (target.empty() && option.compare(0, 1, "-") != 0) {
            target = option;
        } else {
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        }
    }
    if (target.empty()) return report_syntax_error(ctx, "VM name or UUID required");
    return kExitSuccess;
}

}  // namespace

int cmd_startvm(Context& ctx, const Args& args) {
    std::string target;
    if (int status = read_start_options(ctx, args, target)) return status;
    HomeStore store(ctx);
    if (!store.open()) return kExitFailure;
    MachineLaunch launch;
    int status = kExitSuccess;
    if (!store.find_machine(target, launch.machine, status, "VBoxManageMisc.cpp")) return status;
    MachineConfig& m = launch.machine;
    RuntimeRecord record;
    if (load_live_session(ctx, m, record)) return report_already_locked(ctx, m.name);
    if (!load_script(ctx, m, launch.script, status)) return status;
    if (int refused = engine_of(ctx).check_start(ctx, m)) return refused;
    print_out(ctx.version.at_least(4, 1) ? "Waiting for VM \"" + target + "\" to power on...\n"
                                         : "Waiting for the VM to power on...\n");
    record = new_session(m);
    launch.ctx = ctx;
    launch.from_saved = m.state == MACHINE_STATE::SAVED;
    launch.start_guest_time = record.guest_time;
    if (!save_runtime(ctx.home, m.uuid, record)) return report_api_error(ctx, start_error("Cannot open a session for the machine"));
    store.release();
    flush_out();
    int pid = engine_of(ctx).launch(launch);
    if (pid < 0) {
        close_failed_session(store, m);
        return report_api_error(ctx, start_error(std::string("Failed to launch the machine process (") + std::strerror(errno) + ")"));
    }
    StartOutcome outcome = wait_for_start(ctx, m.uuid, pid);
    if (outcome != StartOutcome::kRunning) {
        if (outcome != StartOutcome::kEnded) close_failed_session(store, m);
        return report_start_outcome(ctx, outcome, m.name);
    }
    service_log(ctx, "Started machine '" + m.name + "' {" + m.uuid + "}, process " + std::to_string(pid));
    print_out(ctx.version.at_least(4, 1) ? "VM \"" + target + "\" has been successfully started.\n"
                                         : "VM has been successfully started.\n");
    return kExitSuccess;
}

}  // namespace vboxsim
