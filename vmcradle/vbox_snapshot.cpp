// Checkpoints as VirtualBox snapshots: taking one, deleting the older ones,
// and restoring the current one when a job resumes.
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_listing.h"
#include "vmcradle/vmcradle.h"

namespace {

// Snapshot commands can take minutes; they are traced and never time-limited.
int run_snapshot_command(VBOX_VM& vm, std::string command, std::string& output,
                         const char* label, bool report_errors, bool retry_on_failure) {
    return vm.vbm_popen(command, output, label, report_errors, retry_on_failure, 0, true);
}

// "ganto_" and the elapsed time in whole seconds, truncated toward zero.
std::string snapshot_name(double elapsed_time) {
    int seconds = 0;
    if (elapsed_time >= static_cast<double>(INT_MAX)) {
        seconds = INT_MAX;
    } else if (elapsed_time <= static_cast<double>(INT_MIN)) {
        seconds = INT_MIN;
    } else if (!std::isnan(elapsed_time)) {
        seconds = static_cast<int>(elapsed_time);
    }
    return "ganto_" + std::to_string(seconds);
}

}  // namespace

int VBOX_VM::create_snapshot(double elapsed_time) {
    vmcradle_log("Creating new snapshot for VM.\n");
    (void)pause();

    std::string command = "snapshot " + vbm_quote(vm_name) + " take " +
                          snapshot_name(elapsed_time);
    std::string output;
    int retval = run_snapshot_command(*this, command, output, "create new snapshot", true, true);
    // A failed take leaves the machine paused and the older snapshots in place:
    // the caller powers the machine off and the job restarts from them.
    if (retval) return retval;

    (void)resume();
    poll(false);

    retval = cleanup_snapshots(false);
    if (retval) return retval;

    vmcradle_log("Checkpoint completed.\n");
    return 0;
}

// The listing is scanned from its last line up, so that children (listed
// below their parents) are deleted first. Text after the final line feed is
// not a complete line and is not examined.
int VBOX_VM::cleanup_snapshots(bool delete_current) {
    std::string command = "snapshot " + vbm_quote(vm_name) + " list ";
    std::string output;
    int retval = run_snapshot_command(*this, command, output, "enumerate snapshot(s)",
                                      !delete_current, false);
    if (retval) return retval;

    // The leading blank keeps the first line feed off position 0, where the
    // scan below stops.
    output = " \n" + output;
    std::string::size_type end = output.rfind('\n');
    while (end != std::string::npos && end > 0) {
        std::string::size_type start = output.rfind('\n', end - 1);
        if (start == std::string::npos) break;
        std::string line = output.substr(start, end - start);
        end = start;

        if (line.find("does not have any snapshots") != std::string::npos) return 0;
        if (!delete_current && line.find('*') != std::string::npos) continue;
        std::string uuid;
        if (!find_listed_uuid(line, uuid)) continue;

        vmcradle_log("Deleting stale snapshot.\n");
        std::string delete_command = "snapshot " + vbm_quote(vm_name) + " delete " +
                                     vbm_quote(uuid) + " ";
        std::string delete_output;
        retval = run_snapshot_command(*this, delete_command, delete_output,
                                      "delete stale snapshot", !delete_current, false);
        if (retval) return retval;
    }
    return 0;
}

int VBOX_VM::restore_snapshot() {
    vmcradle_log("Restore from previously saved snapshot.\n");
    std::string command = "snapshot " + vbm_quote(vm_name) + " restorecurrent ";
    std::string output;
    int retval = run_snapshot_command(*this, command, output, "restore current snapshot", true,
                                      false);
    if (retval == 0) vmcradle_log("Restore completed.\n");
    return retval;
}
