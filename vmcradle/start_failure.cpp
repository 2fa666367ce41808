// The ways out after the machine could not be made to run: a final exit for
// what will not pass, a temporary one for what may pass by tomorrow.
#include <cassert>
#include <cstdio>

#include "api/job_runtime.h"
#include "api/reporting.h"
#include "lib/time_util.h"
#include "vmcradle/checkpoint.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/log_line.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vmcradle.h"

namespace {

constexpr double TEMPORARY_PAUSE = 5;

const char CLEANUP_REASON[] = "VM environment needed to be cleaned up.";

const char RPC_CRASH_NOTE[] =
    "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
    "    operation and this job cannot be recovered.\n";
const char ENVIRONMENT_NOTE[] =
    "    GANTO will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for another time.\n";
const char ALREADY_RUNNING_NOTE[] =
    "   NOTE: VM was already running.\n"
    "    GANTO will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n";
const char EXTENSIONS_DISABLED_NOTE[] =
    "   NOTE: GANTO has detected that your computer's processor supports hardware acceleration "
    "for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature "
    "enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's "
    "BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char EXTENSIONS_NOT_SUPPORTED_NOTE[] =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
    "configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the "
    "required feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n";
const char EXTENSIONS_IN_USE_NOTE[] =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
    "acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char HOST_OUT_OF_MEMORY_NOTE[] =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
    "machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n";
const char SESSION_LOCK_NOTE[] =
    "   NOTE: VM session lock error encountered.\n"
    "    GANTO will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another "
    "time.\n";

// One way out: a final exit ends with `code`, a temporary one shows
// `reason`.
struct WAY_OUT {
    bool final;
    bool cleanup;
    bool dump_logs;
    const char* note;  // may be null
    const char* reason;
    int code;
};

WAY_OUT final_exit(bool cleanup, bool dump_logs, const char* note, int code) {
    return WAY_OUT{true, cleanup, dump_logs, note, nullptr, code};
}

WAY_OUT temporary_exit(const char* note, const char* reason) {
    return WAY_OUT{false, false, false, note, reason, 0};
}

// The tests in their order; the first that matches decides.
// A final exit that was doomed from the start ends with ERR_EXEC.
WAY_OUT choose_way_out(VBOX_VM& vm, int retval) {
    // A machine registered on request stays registered: removing it would
    // also delete the disk image just registered.
    if (vm.config().register_only && retval == RUN_REGISTER_ONLY) {
        return final_exit(false, false, nullptr, RUN_REGISTER_ONLY);
    }
    if (retval == RPC_S_SERVER_UNAVAILABLE) {
        return final_exit(false, false, RPC_CRASH_NOTE, ERR_EXEC);
    }
    if (retval == RUN_NEEDS_ENVIRONMENT_CLEANUP) {
        return temporary_exit(ENVIRONMENT_NOTE, CLEANUP_REASON);
    }
    if (retval == RUN_ACCELERATION_UNAVAILABLE) {
        return temporary_exit(nullptr, "Please upgrade GANTO to the latest version.");
    }
    if (retval == RUN_ALREADY_RUNNING) {
        return temporary_exit(ALREADY_RUNNING_NOTE, CLEANUP_REASON);
    }
    if (vm.is_logged_failure_vm_extensions_disabled()) {
        return final_exit(true, false, EXTENSIONS_DISABLED_NOTE, ERR_EXEC);
    }
    if (vm.is_logged_failure_vm_extensions_not_supported()) {
        return final_exit(true, false, EXTENSIONS_NOT_SUPPORTED_NOTE, retval);
    }
    if (vm.is_logged_failure_vm_extensions_in_use()) {
        return temporary_exit(EXTENSIONS_IN_USE_NOTE,
                              "Forign VM Hypervisor locked hardware acceleration features.");
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        return temporary_exit(HOST_OUT_OF_MEMORY_NOTE,
                              "VM Hypervisor was unable to allocate enough memory to start VM.");
    }
    if (vm.is_virtualbox_error_recoverable(retval)) {
        return temporary_exit(SESSION_LOCK_NOTE, CLEANUP_REASON);
    }
    return final_exit(true, true, nullptr, retval);
}

void log_note(const char* note) {
    if (note) vmcradle_log_block(note);
}

}  // namespace

void handle_start_failure(SUPERVISION& job, int retval) {
    assert(retval != 0);
    VBOX_VM& vm = job.vm;
    // The last poll ran before the start; the reason a start failed is in
    // what the machine's log gained since.
    vm.refresh_vm_log();
    const WAY_OUT way = choose_way_out(vm, retval);
    // A machine that could not be made to run never ends the job as a success.
    assert(!way.final || way.code != 0);
    if (way.final) {
        if (way.cleanup) {
            // The state last polled is from before the start: a machine that
            // came up without showing its process id is running all the same
            // and must be powered off before it can be removed.
            vm.poll(false);
            vm.cleanup();
        }
        write_checkpoint(ganto_job_elapsed_time(), job.starting_cpu_time, vm);
        log_note(way.note);
        if (way.dump_logs) vm.dump_hypervisor_logs(true);
        finish_job_after_last_look(vm, way.code);
        return;
    }
    if (vm.vm_pid()) {
        (void)ganto_report_app_status_aux(job.starting_cpu_time, job.starting_cpu_time,
                                          job.fraction_done, vm.vm_pid(), 0, 0);
    }
    ganto_sleep(TEMPORARY_PAUSE);
    log_note(way.note);
    temporary_exit_after_last_look(vm, RETRY_DELAY, way.reason, false);
}
