// Checkpoints as VirtualBox snapshots: taking one, deleting the older ones,
// and restoring the current one when a job resumes.
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_listing.h"

namespace {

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

const char NO_SNAPSHOT_ANSWER[] = "This machine does not have any snapshots";

}  // namespace

int VBOX_VM::create_snapshot(double elapsed_time) {
    assert(!vm_name_.empty());
    vmcradle_log("Creating new snapshot for VM.\n");
    (void)pause();

    std::string command =
        "snapshot " + vbm_quote(vm_name_) + " take " + snapshot_name(elapsed_time);
    std::string output;
    int retval = vbm_popen(command, output, untimed(vbm_change("create new snapshot")));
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
    assert(!vm_name_.empty());
    return cleanup_snapshots(vm_name_, delete_current);
}

int VBOX_VM::cleanup_snapshots(const std::string& machine, bool delete_current) {
    std::string command = "snapshot " + vbm_quote(machine) + " list ";
    std::string output;
    int retval = vbm_popen(command, output,
                           untimed(delete_current ? vbm_quiet("enumerate snapshot(s)")
                                                  : vbm_once("enumerate snapshot(s)")));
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
        std::string delete_command =
            "snapshot " + vbm_quote(machine) + " delete " + vbm_quote(uuid) + " ";
        std::string delete_output;
        retval = vbm_popen(delete_command, delete_output,
                           untimed(delete_current ? vbm_quiet("delete stale snapshot")
                                                  : vbm_once("delete stale snapshot")));
        if (retval) return retval;
    }
    return 0;
}

int VBOX_VM::restore_snapshot() {
    assert(!vm_name_.empty());
    vmcradle_log("Restore from previously saved snapshot.\n");
    std::string command = "snapshot " + vbm_quote(vm_name_) + " restorecurrent ";
    std::string output;
    int retval = vbm_popen(command, output, untimed(vbm_once("restore current snapshot")));
    if (retval) return retval;
    // VBoxManage ends this with a failure status and no code: nothing was
    // restored, and the machine will start from its disk as it is.
    if (output.find(NO_SNAPSHOT_ANSWER) != std::string::npos) {
        vmcradle_log("Restore failed: %s.\n", NO_SNAPSHOT_ANSWER);
        run_.nothing_restored = true;
        return 0;
    }
    vmcradle_log("Restore completed.\n");
    return 0;
}
