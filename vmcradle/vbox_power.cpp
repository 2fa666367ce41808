// Starting, pausing, resuming and powering off the machine, the once-a-second
// state poll, and the scheduling priority of the machine's process.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

std::string VBOX_VM::vmstate_old = "poweroff";

namespace {

struct STATE_FLAGS {
    const char* name;
    bool online, suspended, saving, restoring, crashed;
};

const STATE_FLAGS KNOWN_STATES[] = {
    {"running", true, false, false, false, false},
    {"paused", true, true, false, false, false},
    {"starting", true, false, false, false, false},
    {"stopping", true, false, false, false, false},
    {"saving", true, false, true, false, false},
    {"restoring", true, false, false, true, false},
    {"livesnapshotting", true, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false},
    {"aborted", false, false, false, false, true},
    {"gurumeditation", false, false, false, false, true},
};

// The flags of a state name; every name not listed means "not running".
const STATE_FLAGS* find_state(const std::string& name) {
    for (const STATE_FLAGS& state : KNOWN_STATES) {
        if (name == state.name) return &state;
    }
    return nullptr;
}

// The state name of machine-readable machine information, or false.
bool read_vm_state(const std::string& output, std::string& name) {
    static const char MARKER[] = "VMState=\"";
    std::string::size_type start = output.find(MARKER);
    if (start == std::string::npos) return false;
    start += sizeof(MARKER) - 1;
    std::string::size_type end = output.find('"', start);
    name = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

void VBOX_VM::poll(bool report_changes) {
    if (vm_pid && !process_exists(vm_pid)) {
        vmcradle_log("Status Report: virtualbox/vboxheadless is no longer running.\n");
    }
    std::string command = "showvminfo " + vbm_quote(vm_name) + " --machinereadable ";
    std::string output;
    std::string state_name;
    int retval = vbm_popen(command, output, vbm_poll("VM state"));
    if (retval == ERR_TIMEOUT || retval == ERR_FOPEN) {
        ++unanswered_polls;
    } else {
        unanswered_polls = 0;
    }
    if (retval == 0 && read_vm_state(output, state_name)) {
        const STATE_FLAGS* state = find_state(state_name);
        online = state && state->online;
        suspended = state && state->suspended;
        saving = state && state->saving;
        restoring = state && state->restoring;
        crashed = state && state->crashed;
        if (report_changes) {
            if (!state) {
                vmcradle_log("VM is no longer is a running state. It is in '%s'.\n",
                             state_name.c_str());
            }
            if (state_name != vmstate_old) {
                vmcradle_log("VM state change detected. (old = '%s', new = '%s')\n",
                             vmstate_old.c_str(), state_name.c_str());
                vmstate_old = state_name;
            }
        }
    }
    (void)get_vm_log(vm_log, true);
    dump_vmguestlog_entries();
}

int VBOX_VM::start() {
    vmcradle_log("Starting VM.\n");
    std::string command = "startvm " + vbm_quote(vm_name);
    if (config().headless) command += " --type headless";
    std::string output;
    int retval = vbm_popen(command, output, untimed(vbm_once("start VM")));
    if (retval) {
        vmcradle_log("VM failed to start.\n");
        return retval;
    }
    for (int attempt = 0; attempt < 46; ++attempt) {
        ganto_sleep(1);
        (void)get_vm_process_id();
        if (vm_pid) {
            vmcradle_log("Successfully started VM. (PID = '%d')\n", vm_pid);
            return 0;
        }
    }
    vmcradle_log("VM failed to start.\n");
    return ERR_TIMEOUT;
}

int VBOX_VM::get_vm_process_id() {
    static const char MARKER[] = "Process ID: ";
    std::string log;
    (void)get_vm_log(log, false);
    std::string::size_type start = log.find(MARKER);
    if (start == std::string::npos) return ERR_NOT_FOUND;
    start += sizeof(MARKER) - 1;
    std::string::size_type end = log.find('\n', start);
    std::string pid = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    strip_whitespace(pid);
    if (pid.empty()) return ERR_NOT_FOUND;
    vm_pid = static_cast<int>(atol(pid.c_str()));
    return 0;
}

namespace {

// The words of one way of stopping the machine.
struct POWER_DOWN {
    const char* subcommand;
    const char* label;
    const char* starting;
    const char* refused;
    const char* done;
};

const POWER_DOWN POWER_OFF = {"poweroff", "poweroff VM", "Powering off VM.\n",
                              "VM did not power off when requested.\n",
                              "Successfully powered off VM.\n"};
const POWER_DOWN SAVE_STATE = {"savestate", "stop VM", "Stopping VM.\n",
                               "VM did not stop when requested.\n", "Successfully stopped VM.\n"};

}  // namespace

// Asks VirtualBox to stop the machine, waits up to 300 seconds for it to
// leave the running-like states, and kills its process when it does not.
static int power_down(VBOX_VM& vm, const POWER_DOWN& how) {
    vmcradle_log("%s", how.starting);
    if (!vm.online) return 0;
    std::string command = "controlvm " + vbm_quote(vm.vm_name) + " " + how.subcommand;
    std::string output;
    if (vm.vbm_popen(command, output, vbm_once(how.label)) == 0) {
        const DEADLINE deadline(300);
        for (;;) {
            vm.poll(false);
            if (!vm.online && !vm.saving) break;
            if (deadline.passed()) break;
            ganto_sleep(1);
        }
    }
    if (!vm.online) {
        vmcradle_log("%s", how.done);
        return 0;
    }
    vmcradle_log("%s", how.refused);
    // While the process id is unknown there is nothing safe to signal: a
    // kill of id 0 would hit the wrapper's own process group.
    int retval = vm.vm_pid > 0 ? kill_program(vm.vm_pid) : ERR_KILL;
    if (retval) {
        vmcradle_log("VM was NOT successfully terminated.\n");
        return retval;
    }
    vmcradle_log("VM was successfully terminated.\n");
    return 0;
}

int VBOX_VM::poweroff() { return power_down(*this, POWER_OFF); }

int VBOX_VM::stop() { return power_down(*this, SAVE_STATE); }

int VBOX_VM::pause() {
    reset_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name) + " pause";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("pause VM"));
    if (retval == 0) suspended = true;
    return retval;
}

int VBOX_VM::resume() {
    lower_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name) + " resume";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("resume VM"));
    if (retval == 0) suspended = false;
    return retval;
}

void VBOX_VM::lower_vm_process_priority() {
    if (!vm_pid) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(vm_pid), 10);
    vmcradle_log("Lowering VM Process priority.\n");
}

void VBOX_VM::reset_vm_process_priority() {
    if (!vm_pid) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(vm_pid), 0);
    vmcradle_log("Restoring VM Process priority.\n");
}
