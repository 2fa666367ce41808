// Starting, pausing, resuming and powering off the machine, the once-a-second
// state poll, and the scheduling priority of the machine's process.
#include <sys/resource.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/crash_machine.h"
#include "lib/error_numbers.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

struct STATE_FLAGS {
    const char* name;
    bool online, suspended, saving, restoring, crashed, stuck;
};

constexpr STATE_FLAGS KNOWN_STATES[] = {
    {"running", true, false, false, false, false, false},
    {"paused", true, true, false, false, false, false},
    {"starting", true, false, false, false, false, false},
    {"stopping", true, false, false, false, false, false},
    {"saving", true, false, true, false, false, false},
    {"restoring", true, false, false, true, false, false},
    {"livesnapshotting", true, false, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false, false},
    {"aborted", false, false, false, false, true, false},
    {"gurumeditation", false, false, false, false, true, true},
};

// What the rest of the wrapper relies on: a paused, saving or restoring
// machine is online, a crashed one is not, a stuck one has crashed.
constexpr bool states_are_consistent() {
    for (const STATE_FLAGS& state : KNOWN_STATES) {
        if ((state.suspended || state.saving || state.restoring) && !state.online) return false;
        if (state.crashed && state.online) return false;
        if (state.stuck && !state.crashed) return false;
    }
    return true;
}
static_assert(states_are_consistent(), "a state's flags contradict each other");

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
    assert(!vm_name_.empty());
    if (run_.vm_pid && !process_exists(run_.vm_pid)) {
        vmcradle_log("Status Report: virtualbox/vboxheadless is no longer running.\n");
    }
    std::string command = "showvminfo " + vbm_quote(vm_name_) + " --machinereadable ";
    std::string output;
    std::string state_name;
    int retval = vbm_popen(command, output, vbm_poll("VM state"));
    if (retval == ERR_TIMEOUT || retval == ERR_FOPEN) {
        ++run_.unanswered_polls;
    } else {
        run_.unanswered_polls = 0;
    }
    if (retval == 0 && read_vm_state(output, state_name)) {
        const STATE_FLAGS* state = find_state(state_name);
        run_.online = state && state->online;
        run_.suspended = state && state->suspended;
        run_.saving = state && state->saving;
        run_.restoring = state && state->restoring;
        run_.crashed = state && state->crashed;
        run_.stuck = state && state->stuck;
        if (report_changes) {
            if (!state) {
                vmcradle_log("VM is no longer is a running state. It is in '%s'.\n",
                             state_name.c_str());
            }
            if (state_name != run_.vmstate_old) {
                vmcradle_log("VM state change detected. (old = '%s', new = '%s')\n",
                             run_.vmstate_old.c_str(), state_name.c_str());
                run_.vmstate_old = state_name;
            }
        }
    }
    refresh_vm_log();
    dump_vmguestlog_entries();
}

int VBOX_VM::start() {
    assert(!vm_name_.empty());
    // The process of a machine run is found once, by its start.
    assert(run_.vm_pid == 0);
    vmcradle_log("Starting VM.\n");
    std::string command = "startvm " + vbm_quote(vm_name_);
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
        if (run_.vm_pid) {
            vmcradle_log("Successfully started VM. (PID = '%d')\n", run_.vm_pid);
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
    run_.vm_pid = static_cast<int>(atol(pid.c_str()));
    crash_machine_publish(vm_name_.c_str(), run_.vm_pid);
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

// A machine that still runs may take this long to shut down after the request.
constexpr double POWER_DOWN_WAIT = 300;
// A stuck machine does nothing by itself: once VirtualBox has taken the
// request it lets the machine go at once, or not at all.
constexpr double STUCK_POWER_DOWN_WAIT = 10;
// How long VirtualBox may take to notice that a killed machine process has
// ended and to release the machine.
constexpr double KILLED_MACHINE_WAIT = 10;

// Polls once a second until the machine has stopped, while it shuts down for
// up to POWER_DOWN_WAIT seconds, while it stays stuck for
// STUCK_POWER_DOWN_WAIT.
void wait_for_power_down(VBOX_VM& vm) {
    const double start = monotonic_time();
    for (;;) {
        vm.poll(false);
        if (!vm.held() && !vm.saving()) return;
        const double waited = monotonic_time() - start;
        if (waited >= POWER_DOWN_WAIT) return;
        if (!vm.online() && waited >= STUCK_POWER_DOWN_WAIT) return;
        ganto_sleep(1);
    }
}

// The clean-up after a kill needs the machine's session, which VirtualBox
// gives up once it has seen the process end; a query VirtualBox leaves
// unanswered ends the wait, as it would every later one.
void wait_for_release(VBOX_VM& vm) {
    const DEADLINE deadline(KILLED_MACHINE_WAIT);
    for (;;) {
        const int unanswered = vm.unanswered_polls();
        vm.poll(false);
        if (!vm.held() || vm.unanswered_polls() > unanswered) return;
        if (deadline.passed()) return;
        ganto_sleep(1);
    }
}

}  // namespace

// Asks VirtualBox to stop a machine that runs or is stuck, waits for it to
// stop, and kills its process when it does not.
static int power_down(VBOX_VM& vm, const POWER_DOWN& how) {
    assert(!vm.vm_name().empty());
    vmcradle_log("%s", how.starting);
    if (!vm.held()) return 0;
    std::string command = "controlvm " + vbm_quote(vm.vm_name()) + " " + how.subcommand;
    std::string output;
    if (vm.vbm_popen(command, output, vbm_once(how.label)) == 0) wait_for_power_down(vm);
    if (!vm.held()) {
        vmcradle_log("%s", how.done);
        return 0;
    }
    vmcradle_log("%s", how.refused);
    // While the process id is unknown there is nothing safe to signal: a
    // kill of id 0 would hit the wrapper's own process group.
    int retval = vm.vm_pid() > 0 ? kill_program(vm.vm_pid()) : ERR_KILL;
    if (retval) {
        vmcradle_log("VM was NOT successfully terminated.\n");
        return retval;
    }
    vmcradle_log("VM was successfully terminated.\n");
    wait_for_release(vm);
    return 0;
}

int VBOX_VM::poweroff() { return power_down(*this, POWER_OFF); }

int VBOX_VM::stop() { return power_down(*this, SAVE_STATE); }

int VBOX_VM::pause() {
    assert(!vm_name_.empty());
    reset_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name_) + " pause";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("pause VM"));
    if (retval == 0) run_.suspended = true;
    return retval;
}

int VBOX_VM::resume() {
    assert(!vm_name_.empty());
    lower_vm_process_priority();
    std::string command = "controlvm " + vbm_quote(vm_name_) + " resume";
    std::string output;
    int retval = vbm_popen(command, output, vbm_change("resume VM"));
    if (retval == 0) run_.suspended = false;
    return retval;
}

void VBOX_VM::lower_vm_process_priority() {
    if (!run_.vm_pid) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(run_.vm_pid), 10);
    vmcradle_log("Lowering VM Process priority.\n");
}

void VBOX_VM::reset_vm_process_priority() {
    if (!run_.vm_pid) return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(run_.vm_pid), 0);
    vmcradle_log("Restoring VM Process priority.\n");
}
