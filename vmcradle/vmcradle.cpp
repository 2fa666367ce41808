// The wrapper's entry point.
#include "vmcradle/vmcradle.h"

#include <cstdio>

#include "api/ganto_api.h"
#include "api/process_exit.h"
#include "lib/crash_machine.h"
#include "vmcradle/command_line.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/terminal_notice.h"
#include "vmcradle/vbox.h"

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
