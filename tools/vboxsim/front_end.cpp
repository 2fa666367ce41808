// The command-line front end shared by every VBoxManage of this project:
// reads the global options, applies the control file's faults and
// dispatches to the sub-commands, which use the machine engine given.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/machine_engine.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_faults.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

using HANDLER = int (*)(CONTEXT&, const ARGS&);

// Turns a command line into one handler call. run_front_end skips the quiet options, fills a
// CONTEXT with engine, home and version, and lets the control file change that context before
// anything is dispatched. The faults it gets back can delay the call, replace it with a failure,
// or fail it after the handler has answered. The command table links names to handlers, and two
// helpers pick the action and the machine name out of the arguments for the fault code.
struct COMMAND_ENTRY {
    const char* name;
    HANDLER handler;
};

// Names are matched exactly and the first match wins. Help has no entry because run_front_end
// answers it before dispatch.
const COMMAND_ENTRY COMMANDS[] = {
    {"--version", cmd_version},
    {"list", cmd_list},
    {"createvm", cmd_createvm},
    {"registervm", cmd_registervm},
    {"unregistervm", cmd_unregistervm},
    {"modifyvm", cmd_modifyvm},
    {"storagectl", cmd_storagectl},
    {"storageattach", cmd_storageattach},
    {"closemedium", cmd_closemedium},
    {"showhdinfo", cmd_showhdinfo},
    {"showmediuminfo", cmd_showmediuminfo},
    {"bandwidthctl", cmd_bandwidthctl},
    {"sharedfolder", cmd_sharedfolder},
    {"showvminfo", cmd_showvminfo},
    {"snapshot", cmd_snapshot},
    {"startvm", cmd_startvm},
    {"controlvm", cmd_controlvm},
    {"debugvm", cmd_debugvm},
};

// The accepted spellings are folded into "--version", the one that the command table and
// machine_argument_of know.
bool is_version_option(const std::string& arg) {
    return arg == "--version" || arg == "-V" || arg == "-v" || arg == "-version" ||
           arg == "-Version";
}

// The action a fault entry may name, e.g. "pause" of "controlvm <vm> pause".
std::string action_of(const std::string& command, const ARGS& args) {
    size_t index = 0;
    // These commands name the machine first: "controlvm box pause" leaves {"box", "pause"} in
    // args, so the action is at index 1. For "list vms" it is at index 0.
    if (command == "controlvm" || command == "snapshot" || command == "bandwidthctl" ||
        command == "debugvm") {
        index = 1;
    } else if (command != "list" && command != "sharedfolder" && command != "closemedium") {
        return std::string();
    }
    // A call that is too short has an empty action rather than an out-of-range read.
    return index < args.size() ? args[index] : std::string();
}

std::string machine_argument_of(const std::string& command, const ARGS& args) {
    if (command == "list" || command == "closemedium" || command == "--version" || args.empty()) {
        return std::string();
    }
    // The action comes first here: in "sharedfolder add box" the machine is args[1], and action_of
    // takes args[0].
    if (command == "sharedfolder") return args.size() > 1 ? args[1] : std::string();
    return args[0];
}

void print_vboxdrv_warning(const CONTEXT& ctx) {
    struct utsname names;
    std::string release = uname(&names) == 0 ? names.release : "unknown";
    std::string repair =
        ctx.version.at_least(5, 0) ? "sudo /sbin/vboxconfig" : "sudo /etc/init.d/vboxdrv setup";
    print_out(
        "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
        "         available for the current kernel (" +
        release +
        ") or it failed to\n"
        "         load. Please recompile the kernel module and install it by\n\n"
        "           " +
        repair +
        "\n\n"
        "         You will not be able to start VMs until this problem is fixed.\n");
}

int dispatch(CONTEXT& ctx, const std::string& command, const ARGS& args) {
    for (const COMMAND_ENTRY& entry : COMMANDS) {
        if (command == entry.name) return entry.handler(ctx, args);
    }
    // Reached only after the control file's faults were applied, so an unknown command can be
    // delayed or failed like a known one.
    return report_syntax_error(ctx, "Invalid command '" + command + "'");
}

}  // namespace

int run_front_end(int argc, char** argv, const MACHINE_ENGINE& engine) {
    CONTEXT ctx;
    ctx.engine = &engine;
    // Starts past the program name; the quiet options count only before the command and may be
    // repeated.
    int index = 1;
    while (index < argc &&
           (std::strcmp(argv[index], "-q") == 0 || std::strcmp(argv[index], "--nologo") == 0)) {
        ++index;
    }
    ctx.home = find_virtualbox_home();
    // Help and the error for a missing command use this default, since both return before the
    // control file can name another version.
    ctx.version = parse_version(DEFAULT_VERSION);
    if (index >= argc) return report_syntax_error(ctx, "No command given");
    std::string command = is_version_option(argv[index]) ? "--version" : argv[index];
    ARGS args(argv + index + 1, argv + argc);
    // Help takes no fault and writes nothing: it answers on any host and home.
    if (command == "--help" || command == "-h") return cmd_help(ctx, args);
    CALL_FAULTS faults = apply_control_file(ctx, command, action_of(command, args));
    // Has to follow apply_control_file, which gets the context to change, and precede the warning,
    // whose repair command depends on the version.
    if (!ctx.settings.version_text.empty()) ctx.version = parse_version(ctx.settings.version_text);
    if (ctx.settings.vboxdrv_warning) print_vboxdrv_warning(ctx);
    // The delay comes before both the failure and the dispatch, so one call can hang and then
    // fail.
    if (faults.hang_seconds > 0) sleep_seconds(faults.hang_seconds);
    // "not-ready-after-answer": the command answers, and then fails as some
    // 5.0 hosts do after a whole machine-readable dump.
    const bool fail_after = faults.fail && faults.failure.kind == "not-ready-after-answer";
    // The handler is not run here, so an ordinary injected failure leaves undone whatever the
    // command would have changed.
    if (faults.fail && !fail_after) {
        return report_injected_failure(ctx, faults.failure, machine_argument_of(command, args));
    }
    int status = dispatch(ctx, command, args);
    if (fail_after) {
        // Pushes the whole answer out before the failure is reported; the handler's own status is
        // then dropped.
        std::fflush(stdout);
        return report_injected_failure(ctx, faults.failure, machine_argument_of(command, args));
    }
    std::fflush(stdout);
    return status;
}

}  // namespace vboxsim
