// The wrapper's entry point and its command line.
#include "vmcradle/vmcradle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/ganto_api.h"
#include "api/process_exit.h"
#include "lib/crash_machine.h"
#include "vmcradle/log_line.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/terminal_notice.h"
#include "vmcradle/vbox.h"

double trickle_period = 0;

namespace {

// The argument after position i, or "0" when the option came last.
const char* option_value(int argc, char** argv, int& i) {
    if (i + 1 >= argc) return "0";
    return argv[++i];
}

// A real option value; one that is not a finite number counts as 0, as if
// the option were not given.
double finite_option_value(int argc, char** argv, int& i) {
    const char* option = argv[i];
    const char* text = option_value(argc, argv, i);
    double value = atof(text);
    if (std::isfinite(value)) return value;
    vmcradle_log("%s: '%s' is not a finite number; ignored\n", option, text);
    return 0;
}

// A fixed checkpoint offset within the range of the random one; any other
// value is ignored, so the random offset stays.
int checkpoint_offset_value(int argc, char** argv, int& i) {
    const char* text = option_value(argc, argv, i);
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 0 && value <= MAX_CHECKPOINT_OFFSET) {
        return static_cast<int>(value);
    }
    vmcradle_log(
        "--checkpoint_offset: '%s' is not a whole number of seconds from 0 to %d; "
        "ignored\n",
        text, MAX_CHECKPOINT_OFFSET);
    return -1;
}

}  // namespace

void scan_command_line(int argc, char** argv, VBOX_JOB_CONFIG& config, VMCRADLE_ARGS& args) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--trickle")) {
            trickle_period = finite_option_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--nthreads")) {
            args.nthreads = finite_option_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--vmimage")) {
            args.vmimage = atoi(option_value(argc, argv, i));
        } else if (!strcmp(argv[i], "--checkpoint_offset")) {
            args.checkpoint_offset = checkpoint_offset_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--register_only")) {
            config.register_only = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            args.show_help = true;
        } else if (!strcmp(argv[i], "--version")) {
            args.show_version = true;
        }
    }
}

int vmcradle_main(int argc, char** argv) {
    VBOX_JOB_CONFIG config;
    VMCRADLE_ARGS args;
    scan_command_line(argc, argv, config, args);
    // Asked by a person, not by the client: answered before the runtime
    // takes the slot, so nothing is written to the current directory.
    if (args.show_help || args.show_version) {
        if (args.show_help)
            print_usage(stdout);
        else
            print_version(stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    keep_terminal_for_notices();
    crash_machine_arm();
    GANTO_OPTIONS options;
    options.owns_slot = 1;
    options.watch_client = 1;
    options.accept_control = 1;
    (void)ganto_init_options(&options);
    VBOX_VM vm(config);
    int status = supervise_job(config, vm, args);
    // Only the early status 197 comes back here. The process still ends
    // through the runtime's common exit: returning from main would destroy
    // static objects while the timer thread may still use them.
    ganto_runtime::ganto_exit(status);
    return status;
}
