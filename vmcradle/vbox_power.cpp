// Starting, pausing, resuming and powering off the machine, the state poll,
// and the scheduling priority of the machine's process.
#include <sys/resource.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/crash_machine.h"
#include "lib/error_numbers.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"
#include "lib/xml_parser.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

// What a state name means to the wrapper. A machine VirtualBox no longer
// holds is off (it stopped) or crashed; every other machine is held: it
// runs, is paused, is stuck in guru meditation, or passes through a state
// that ends by itself (and is waited out).
struct STATE_FLAGS {
    const char* name;
    bool held, crashed, online, suspended, saving, restoring, transitional;
};

// Every state VirtualBox 4.0 to 7.2 prints. A name not listed, a name
// VirtualBox itself did not know ("unknown") and an answer that cannot be
// read are held and transitional as well: nothing proves the machine let go.
constexpr STATE_FLAGS KNOWN_STATES[] = {
    // name                        held   crash  online susp   saving restor transit
    {"poweroff", false, false, false, false, false, false, false},
    {"saved", false, false, false, false, false, false, false},
    {"teleported", false, false, false, false, false, false, false},
    {"aborted", false, true, false, false, false, false, false},
    {"aborted-saved", false, true, false, false, false, false, false},
    {"gurumeditation", true, true, false, false, false, false, false},
    {"running", true, false, true, false, false, false, false},
    {"paused", true, false, true, true, false, false, false},
    {"starting", true, false, true, false, false, false, true},
    {"stopping", true, false, true, false, false, false, true},
    {"saving", true, false, true, false, true, false, true},
    {"restoring", true, false, true, false, false, true, true},
    {"teleporting", true, false, true, false, false, false, true},
    {"teleportingpausedvm", true, false, true, false, false, false, true},
    {"teleportingin", true, false, true, false, false, true, true},
    {"livesnapshotting", true, false, true, false, false, false, true},
    {"onlinesnapshotting", true, false, true, false, false, false, true},
    {"deletingsnapshotlive", true, false, true, false, false, false, true},
    {"deletingsnapshotlivepaused", true, false, true, false, false, false, true},
    {"snapshotting", true, false, false, false, false, false, true},
    {"deletingsnapshot", true, false, false, false, false, false, true},
    {"restoringsnapshot", true, false, false, false, false, false, true},
    {"settingup", true, false, false, false, false, false, true},
    {"faulttolerantsyncing", true, false, false, false, false, false, true},
};

constexpr STATE_FLAGS UNLISTED_STATE = {"", true, false, false, false, false, false, true};

// What the rest of the wrapper relies on: an online machine is held and has
// not crashed; a paused, saving or restoring one is online; only a held
// machine is in transition.
constexpr bool state_is_consistent(const STATE_FLAGS& state) {
    if (state.online && (!state.held || state.crashed)) return false;
    if ((state.suspended || state.saving || state.restoring) && !state.online) return false;
    if (state.transitional && (!state.held || state.crashed)) return false;
    return true;
}

constexpr bool states_are_consistent() {
    for (const STATE_FLAGS& state : KNOWN_STATES) {
        if (!state_is_consistent(state)) return false;
    }
    return state_is_consistent(UNLISTED_STATE);
}
static_assert(states_are_consistent(), "a state's flags contradict each other");

// The flags of a state name; a name not listed is held, in transition.
const STATE_FLAGS& find_state(const std::string& name) {
    for (const STATE_FLAGS& state : KNOWN_STATES) {
        if (name == state.name) return state;
    }
    return UNLISTED_STATE;
}

const char STATE_MARKER[] = "VMState=\"";

// Where the VMState line of machine-readable machine information begins,
// or npos.
std::string::size_type find_state_line(const std::string& output) {
    std::string::size_type at = output.find(STATE_MARKER);
    while (at != std::string::npos && at != 0 && output[at - 1] != '\n') {
        at = output.find(STATE_MARKER, at + 1);
    }
    return at;
}

// The state name of machine-readable machine information: true with the
// name; true with `readable` false for a VMState line cut short; false for
// output without a VMState line.
bool read_vm_state(const std::string& output, std::string& name, bool& readable) {
    std::string::size_type start = find_state_line(output);
    if (start == std::string::npos) return false;
    start += sizeof(STATE_MARKER) - 1;
    std::string::size_type end = output.find_first_of("\"\n", start);
    readable = end != std::string::npos && output[end] == '"';
    name = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!name.empty() && name.back() == '\r') name.pop_back();
    return true;
}

// A query that failed after printing the machine's information: VirtualBox
// 5.0 hosts print the whole dump and then "The object is not ready". The
// state it printed is read; an error before it is no such answer.
bool holds_answer_before_error(const std::string& output) {
    std::string::size_type state = find_state_line(output);
    if (state == std::string::npos) return false;
    std::string::size_type error = output.find("error:");
    return error == std::string::npos || error > state;
}

}  // namespace

void VBOX_VM::set_state_flags(const std::string& name, bool readable) {
    const STATE_FLAGS& state = readable ? find_state(name) : UNLISTED_STATE;
    run_.held = state.held;
    run_.online = state.online;
    run_.suspended = state.suspended;
    run_.saving = state.saving;
    run_.restoring = state.restoring;
    run_.crashed = state.crashed;
    run_.stuck = state.held && state.crashed;
    if (!state.transitional) {
        run_.transitional = false;
    } else if (!run_.transitional || name != run_.state_name) {
        run_.transitional = true;
        run_.transition_start = monotonic_time();
    }
    run_.state_name = readable ? name : "";
}

double VBOX_VM::transition_seconds() const {
    return run_.transitional ? monotonic_time() - run_.transition_start : 0;
}

void VBOX_VM::poll(bool report_changes) {
    assert(!vm_name_.empty());
    if (run_.vm_pid && !process_running(run_.vm_pid)) {
        vmcradle_log("Status Report: virtualbox/vboxheadless is no longer running.\n");
        run_.vm_process_ended = true;
    }
    std::string command = "showvminfo " + vbm_quote(vm_name_) + " --machinereadable ";
    std::string output;
    std::string state_name;
    bool readable = true;
    int retval = vbm_popen(command, output, vbm_poll("VM state"));
    if (retval == ERR_TIMEOUT || retval == ERR_FOPEN) {
        ++run_.unanswered_polls;
    } else {
        run_.unanswered_polls = 0;
    }
    const bool answered = retval == 0 || (retval != ERR_TIMEOUT && retval != ERR_FOPEN &&
                                          holds_answer_before_error(output));
    if (answered && read_vm_state(output, state_name, readable)) {
        set_state_flags(state_name, readable);
        if (report_changes) report_state(state_name, readable);
    }
    refresh_vm_log();
    dump_vmguestlog_entries();
}

void VBOX_VM::report_state(const std::string& name, bool readable) {
    if (!readable) {
        vmcradle_log("VM state could not be read (the answer ends in 'VMState=\"%s').\n",
                     name.c_str());
        return;
    }
    const STATE_FLAGS& state = find_state(name);
    if (&state == &UNLISTED_STATE) {
        vmcradle_log("VM is in a state VirtualBox is not known to report ('%s').\n", name.c_str());
    } else if (!state.held && !state.crashed) {
        vmcradle_log("VM is no longer is a running state. It is in '%s'.\n", name.c_str());
    }
    if (name != run_.vmstate_old) {
        vmcradle_log("VM state change detected. (old = '%s', new = '%s')\n",
                     run_.vmstate_old.c_str(), name.c_str());
        run_.vmstate_old = name;
    }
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

// How long the machine's process may outlive the machine that VirtualBox
// reports off or crashed; while it runs it may hold the session that the
// clean-up needs.
constexpr double LINGERING_PROCESS_WAIT = 10;
// The process usually ends moments after VirtualBox reports its machine
// off: it is looked for ten times a second, so that the clean-up, and the
// job's end, do not wait a whole second for it.
constexpr double LINGERING_PROCESS_LOOK = 0.1;

// Waits for the process of a machine that VirtualBox has let go to end,
// and kills it when it does not. A process the polls saw end is not looked
// at again: its id may belong to another process by now.
void end_lingering_process(VBOX_VM& vm) {
    if (vm.vm_pid() <= 0 || vm.vm_process_ended()) return;
    const DEADLINE deadline(LINGERING_PROCESS_WAIT);
    while (process_running(vm.vm_pid())) {
        if (deadline.passed()) {
            vmcradle_log("The VM's process outlived the VM; terminating it.\n");
            (void)vm.kill_vm_process();
            return;
        }
        ganto_sleep(LINGERING_PROCESS_LOOK);
    }
}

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
    if (!vm.held()) {
        end_lingering_process(vm);
        return 0;
    }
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
    int retval = vm.vm_pid() > 0 ? vm.kill_vm_process() : ERR_KILL;
    if (retval) {
        vmcradle_log("VM was NOT successfully terminated.\n");
        return retval;
    }
    vmcradle_log("VM was successfully terminated.\n");
    wait_for_release(vm);
    return 0;
}

int VBOX_VM::kill_vm_process() {
    assert(run_.vm_pid > 0);
    run_.vm_process_killed = true;
    return kill_program(run_.vm_pid);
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
