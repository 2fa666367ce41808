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

namespace {

constexpr double TEMPORARY_PAUSE = 5;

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

// The ending chosen and the note that goes with it.
struct WAY_OUT {
    ENDING ending;
    const char* note;  // may be null
};

// The tests in their order; the first that matches decides.
// A final exit that was doomed from the start ends with ERR_EXEC.
WAY_OUT choose_way_out(VBOX_VM& vm, int retval) {
    // A machine registered on request stays registered: removing it would
    // also delete the disk image just registered.
    if (vm.config().register_only && retval == RUN_REGISTER_ONLY) {
        return {ENDING::START_REGISTER_ONLY, nullptr};
    }
    if (retval == RPC_S_SERVER_UNAVAILABLE) return {ENDING::START_RPC_CRASH, RPC_CRASH_NOTE};
    if (retval == RUN_NEEDS_ENVIRONMENT_CLEANUP) {
        return {ENDING::START_NEEDS_CLEANUP, ENVIRONMENT_NOTE};
    }
    if (retval == RUN_ACCELERATION_UNAVAILABLE) {
        return {ENDING::START_ACCELERATION_UNAVAILABLE, nullptr};
    }
    if (retval == RUN_ALREADY_RUNNING) return {ENDING::START_ALREADY_RUNNING, ALREADY_RUNNING_NOTE};
    if (vm.is_logged_failure_vm_extensions_disabled()) {
        return {ENDING::START_EXTENSIONS_DISABLED, EXTENSIONS_DISABLED_NOTE};
    }
    if (vm.is_logged_failure_vm_extensions_not_supported()) {
        return {ENDING::START_EXTENSIONS_NOT_SUPPORTED, EXTENSIONS_NOT_SUPPORTED_NOTE};
    }
    if (vm.is_logged_failure_vm_extensions_in_use()) {
        return {ENDING::START_EXTENSIONS_IN_USE, EXTENSIONS_IN_USE_NOTE};
    }
    if (vm.is_logged_failure_host_out_of_memory()) {
        return {ENDING::START_HOST_OUT_OF_MEMORY, HOST_OUT_OF_MEMORY_NOTE};
    }
    if (vm.is_virtualbox_error_recoverable(retval)) {
        return {ENDING::START_SESSION_LOCKED, SESSION_LOCK_NOTE};
    }
    return {ENDING::START_FAILED, nullptr};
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
    const ENDING_ROW& row = ending_row(way.ending);
    if (row.final) {
        // The state last polled is from before the start: a machine that
        // came up without showing its process id is running all the same
        // and must be powered off before it can be removed.
        if (row.cleans_up) vm.poll(false);
        end_job(way.ending, vm, END_DETAILS{retval, nullptr, [&job, &vm, &way] {
                                                write_checkpoint(ganto_job_elapsed_time(),
                                                                 job.progress.starting_cpu_time,
                                                                 vm);
                                                log_note(way.note);
                                            }});
        return;
    }
    if (vm.vm_pid()) {
        (void)ganto_report_app_status_aux(job.progress.starting_cpu_time,
                                          job.progress.starting_cpu_time,
                                          job.progress.fraction_done, vm.vm_pid(), 0, 0);
    }
    ganto_sleep(TEMPORARY_PAUSE);
    end_job(way.ending, vm, END_DETAILS{0, nullptr, [&way] { log_note(way.note); }});
}
