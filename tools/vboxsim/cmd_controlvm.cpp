// "controlvm" and "debugvm": changes to a running machine (pause, resume,
// power off, save, execution cap, cable) and its statistics counters.
#include <cmath>
#include <cstdio>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Changes a running machine by editing its stored runtime record and then waking the machine
// process, which acts on it. cmd_controlvm() checks the action, opens the store, finds the machine
// and its live session, and passes them on as one CONTROL to run_action(). Pausing, resuming and
// ending a session also wait for the process to follow, and release the store before doing so; the
// other actions return once the record is saved. cmd_debugvm() only reads the record and prints
// its counters as XML.
const char* const CONTROL_FILE = "VBoxManageControlVM.cpp";
const double STOP_TIMEOUT_SECONDS = 60;

int console_error(const CONTEXT& ctx, const std::string& message, uint32_t code,
                  const std::string& context) {
    API_ERROR error{message, code, "Console", "IConsole", context, CONTROL_FILE, 395};
    return report_api_error(ctx, error);
}

// Names the state that the action would have needed: Paused for "resume", Running for the others.
// The message also gives the state the machine is really in.
int wrong_state(const CONTEXT& ctx, const std::string& action, MACHINE_STATE state,
                const std::string& context) {
    std::string need =
        state_description(action == "resume" ? MACHINE_STATE::PAUSED : MACHINE_STATE::RUNNING);
    return console_error(ctx,
                         "Cannot " + action + " the machine as it is not " + need +
                             " (machine state: " + state_display_name(state) + ")",
                         VBOX_E_INVALID_VM_STATE, context);
}

// Waits until the machine process has closed the session.
bool wait_for_session_end(const CONTEXT& ctx, const std::string& uuid) {
    // The session counts as ended when its record can no longer be loaded or its process is dead.
    // Failing to get the lock ends the wait as a failure at once.
    double deadline = monotonic_seconds() + STOP_TIMEOUT_SECONDS;
    while (monotonic_seconds() < deadline) {
        HOME_LOCK lock;
        if (!lock.acquire(ctx.home)) return false;
        MACHINE_CONFIG machine;
        RUNTIME_RECORD r;
        if (!load_runtime(ctx.home, uuid, r) || !session_process_alive(r)) return true;
        // The lock is given up before sleeping, so that other processes can use the home between
        // two looks.
        lock.release();
        sleep_seconds(0.005);
    }
    return false;
}

// Holds references only, so it must not outlive the locals of cmd_controlvm(). Changes made
// through it reach the disk only when the store or the record is saved.
struct CONTROL {
    CONTEXT& ctx;
    HOME_STORE& store;
    MACHINE_CONFIG& machine;
    RUNTIME_RECORD& record;
    const ARGS& args;
};

bool save_record(CONTROL& c) {
    // The record is written before the wake-up, so that the woken process finds the new contents.
    // If writing fails, nobody is woken.
    if (!save_runtime(c.ctx.home, c.machine.uuid, c.record)) return false;
    wake_machine_process(c.record);
    return true;
}

// State and time of change are set together, keeping state_time true to the state beside it.
int set_state(CONTROL& c, MACHINE_STATE state) {
    c.record.state = state;
    c.record.state_time = wall_seconds();
    return save_record(c) ? EXIT_OK : EXIT_FAILED;
}

int pause_or_resume(CONTROL& c, bool pause) {
    MACHINE_STATE s = c.record.state;
    // A machine taking a live snapshot is still executing, so it may be paused as well; resuming
    // is allowed from Paused alone.
    bool allowed = pause ? (s == MACHINE_STATE::RUNNING || s == MACHINE_STATE::LIVE_SNAPSHOTTING)
                         : s == MACHINE_STATE::PAUSED;
    if (!allowed) {
        return wrong_state(c.ctx, pause ? "pause" : "resume", s, pause ? "Pause()" : "Resume()");
    }
    MACHINE_STATE wanted = pause ? MACHINE_STATE::PAUSED : MACHINE_STATE::RUNNING;
    if (set_state(c, wanted) != EXIT_OK) return EXIT_FAILED;
    // The store must be released before waiting, or the command would keep hold of it while the
    // machine process is expected to react. The exit status does not depend on how the wait ends.
    c.store.release();
    wait_until_observed(c.ctx, c.machine.uuid, wanted);
    return EXIT_OK;
}

// The checks run from general to special: a session already ending refuses both actions, then
// saving requires Running or Paused. Power-off has no such state requirement, so it also works on
// a machine in another live state.
int end_session(CONTROL& c, bool save_state) {
    MACHINE_STATE s = c.record.state;
    const char* context =
        save_state ? "SaveState(progress.asOutParam())" : "PowerDown(progress.asOutParam())";
    if (s == MACHINE_STATE::STOPPING || s == MACHINE_STATE::SAVING) {
        return console_error(c.ctx, "The virtual machine is being powered down",
                             VBOX_E_INVALID_VM_STATE, context);
    }
    if (save_state && s != MACHINE_STATE::RUNNING && s != MACHINE_STATE::PAUSED) {
        return console_error(c.ctx,
                             "Cannot save the execution state as the machine is not running or "
                             "paused (machine state: " +
                                 state_display_name(s) + ")",
                             VBOX_E_INVALID_VM_STATE, context);
    }
    // This setting makes power-off fail before anything is changed; saving the state is not
    // affected by it.
    if (!save_state && c.ctx.settings.refuse_poweroff) {
        return console_error(c.ctx,
                             "Failed to power off the virtual machine (VERR_VM_INVALID_VM_STATE)",
                             VBOX_E_VM_ERROR, context);
    }
    // With ignore_poweroff set, a power-off leaves the record alone and reports success below
    // without waiting. A save goes through whatever that setting says.
    if (save_state || !c.ctx.settings.ignore_poweroff) {
        if (set_state(c, save_state ? MACHINE_STATE::SAVING : MACHINE_STATE::STOPPING) != EXIT_OK) {
            return EXIT_FAILED;
        }
    }
    // wait_for_session_end() acquires the home lock itself, so the store has to be released first.
    c.store.release();
    if (c.ctx.settings.ignore_poweroff && !save_state) {
        print_progress_success();
        return EXIT_OK;
    }
    if (!wait_for_session_end(c.ctx, c.machine.uuid)) {
        // The failed progress is printed before the error. The requested state stays in the
        // record, so the machine process may still end later.
        print_progress_failure(c.ctx, 0, VBOX_E_TIMEOUT);
        return console_error(c.ctx, "The machine process did not end in time", VBOX_E_TIMEOUT,
                             context);
    }
    print_progress_success();
    return EXIT_OK;
}

int set_cap(CONTROL& c) {
    long long cap = 0;
    // The arguments are the machine, the action and its value, so a value needs at least three of
    // them.
    if (c.args.size() < 3) return report_missing_value(c.ctx, "cpuexecutioncap");
    if (!parse_number(c.args[2], 1, 100, cap)) {
        return report_invalid_argument(
            c.ctx, "Invalid CPU execution cap value: " + c.args[2] + " (must be in range [1, 100])",
            "Machine", "IMachine", "COMSETTER(CPUExecutionCap)(n)", CONTROL_FILE);
    }
    // The cap goes to two places: the record, which the running machine follows, and the settings,
    // which keep it for later. The settings are saved first, and if that fails the record on disk
    // stays as it was.
    c.record.cpu_cap = static_cast<int>(cap);
    c.machine.settings["cpuexecutioncap"] = c.args[2];
    if (!c.store.save(c.machine)) return EXIT_FAILED;
    return save_record(c) ? EXIT_OK : EXIT_FAILED;
}

int set_link(CONTROL& c, const std::string& action) {
    // "setlinkstate" has 12 letters, so "setlinkstate3" gives 3. Without a number atoi() yields 0,
    // which the range check refuses.
    int nic = std::atoi(action.c_str() + 12);
    bool on = false;
    if (nic < 1 || nic > 8) return report_syntax_error(c.ctx, "Invalid parameter '" + action + "'");
    if (c.args.size() < 3 || !parse_on_off(c.args[2], on)) {
        return report_syntax_error(c.ctx, "Invalid link state");
    }
    // The record has one cable flag, and it belongs to adapter 1. For adapters 2 to 8 only the
    // setting changes, though the record is saved and the process woken all the same.
    if (nic == 1) c.record.cable = on;
    c.machine.settings["cableconnected" + std::to_string(nic)] = on ? "on" : "off";
    if (!c.store.save(c.machine)) return EXIT_FAILED;
    return save_record(c) ? EXIT_OK : EXIT_FAILED;
}

int run_action(CONTROL& c) {
    const std::string& action = c.args[1];
    if (action == "pause") return pause_or_resume(c, true);
    if (action == "resume") return pause_or_resume(c, false);
    if (action == "poweroff") return end_session(c, false);
    if (action == "savestate") return end_session(c, true);
    if (action == "cpuexecutioncap") return set_cap(c);
    if (action.compare(0, 12, "setlinkstate") == 0) return set_link(c, action);
    if (action == "acpipowerbutton") {
        if (c.record.state != MACHINE_STATE::RUNNING && c.record.state != MACHINE_STATE::PAUSED) {
            return wrong_state(c.ctx, "shut down", c.record.state, "PowerButton()");
        }
        // Pressing the button is a request and not a state: the record's state stays as it is, and
        // the command returns without waiting for the guest.
        c.record.request = "acpipowerbutton";
        return save_record(c) ? EXIT_OK : EXIT_FAILED;
    }
    return report_syntax_error(c.ctx, "Invalid parameter '" + action + "'");
}

// Lets cmd_controlvm() refuse an unknown action before it opens the store. A new action has to be
// added both here and in run_action(), or it is never reached.
bool is_control_action(const std::string& action) {
    return action == "pause" || action == "resume" || action == "poweroff" ||
           action == "savestate" || action == "cpuexecutioncap" || action == "acpipowerbutton" ||
           action.compare(0, 12, "setlinkstate") == 0;
}

// --pattern matching: '*' and '?' wildcards, alternatives separated by '|'.
bool wildcard_match(const char* pattern, const char* text) {
    // An exhausted pattern matches only exhausted text, so the whole name must fit: "/TM" does not
    // match "/TM/VirtualTime", but "/TM*" does.
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        // A star either stands for nothing, and the rest of the pattern is tried here, or it
        // swallows one character and stays in place for the next.
        return wildcard_match(pattern + 1, text) ||
               (*text != '\0' && wildcard_match(pattern, text + 1));
    }
    if (*text == '\0') return false;
    return (*pattern == '?' || *pattern == *text) && wildcard_match(pattern + 1, text + 1);
}

bool pattern_matches(const std::string& patterns, const std::string& name) {
    // No pattern selects every counter.
    if (patterns.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t bar = patterns.find('|', start);
        // For the last alternative bar is npos, and substr() cuts the huge length down to the end
        // of the string. "*Receive*|*Time" is tried as "*Receive*" and then as "*Time".
        if (wildcard_match(patterns.substr(start, bar - start).c_str(), name.c_str())) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

// One output element before rendering. All fields are text, so counters and plain numbers share
// one path.
struct SAMPLE {
    std::string element;  // "Counter", "U32" ...
    std::string name;
    std::string value;
    std::string unit;
    std::string description;
};

std::vector<SAMPLE> statistics_samples(const CONTEXT& ctx, const MACHINE_CONFIG& m,
                                       const RUNTIME_RECORD& r) {
    std::vector<SAMPLE> samples;
    // Counters are kept as doubles but printed as whole numbers, rounded down: 1536.7 becomes
    // "1536".
    auto bytes = [](double value) {
        return std::to_string(static_cast<long long>(std::floor(value)));
    };
    std::string rx = bytes(r.rx_bytes), tx = bytes(r.tx_bytes);
    // Adapter types beginning with "Am" are the PCNet family; this decides the device name used
    // for versions below 6.1.
    bool pcnet = m.setting("nictype1").compare(0, 2, "Am") == 0;
    const SIM_VERSION& v = ctx.version;
    if (m.setting("nic1") != "none") {
        // Counter names depend on the version. From 6.1 on they are under e1000#0 and
        // NetAdapter/0. From 4.3 up to 6.1 a PCNet adapter has /Devices/PCNet0/ReceiveBytes and
        // /Public/Net/PCNet0/BytesReceived, and below 4.3 only the /Devices names exist. The byte
        // values are the same under each name.
        if (v.at_least(6, 1)) {
            samples.push_back({"Counter", "/Devices/e1000#0/ReceiveBytes", rx, "bytes",
                               "Amount of data received"});
            samples.push_back({"Counter", "/Devices/e1000#0/TransmitBytes", tx, "bytes",
                               "Amount of data transmitted"});
            samples.push_back({"Counter", "/Public/NetAdapter/0/BytesReceived", rx, "bytes",
                               "Amount of data received"});
            samples.push_back({"Counter", "/Public/NetAdapter/0/BytesTransmitted", tx, "bytes",
                               "Amount of data transmitted"});
            samples.push_back(
                {"U32", "/Public/NetAdapter/0/e1000", "0", "", "Device instance number"});
        } else {
            std::string device = pcnet ? "PCNet0" : "E1k0";
            samples.push_back({"Counter", "/Devices/" + device + "/ReceiveBytes", rx, "bytes",
                               "Amount of data received"});
            samples.push_back({"Counter", "/Devices/" + device + "/TransmitBytes", tx, "bytes",
                               "Amount of data transmitted"});
            if (v.at_least(4, 3)) {
                samples.push_back({"Counter", "/Public/Net/" + device + "/BytesReceived", rx,
                                   "bytes", "Amount of data received"});
                samples.push_back({"Counter", "/Public/Net/" + device + "/BytesTransmitted", tx,
                                   "bytes", "Amount of data transmitted"});
            }
        }
    }
    // Added even without a network adapter, so the list is never empty. Seconds become
    // nanoseconds: 2.5 gives 2500000000.
    samples.push_back(
        {"Counter", "/TM/VirtualTime", bytes(r.guest_time * 1e9), "ns", "Guest virtual time"});
    return samples;
}

std::string render_sample(const SAMPLE& s, bool descriptions) {
    // A Counter carries its value in the attribute "c", other elements in "val", as in <U32
    // val="0" unit="" name="...">.
    std::string value =
        s.element == "Counter" ? "c=\"" + s.value + "\"" : "val=\"" + s.value + "\"";
    std::string text =
        "<" + s.element + " " + value + " unit=\"" + s.unit + "\" name=\"" + s.name + "\"";
    if (descriptions) text += " desc=\"" + s.description + "\"";
    return text + "/>\n";
}

}  // namespace

int cmd_controlvm(CONTEXT& ctx, const ARGS& args) {
    if (args.size() < 2) return report_syntax_error(ctx, "Not enough parameters");
    if (!is_control_action(args[1])) {
        return report_syntax_error(ctx, "Invalid parameter '" + args[1] + "'");
    }
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(args[0], machine, status, CONTROL_FILE)) return status;
    RUNTIME_RECORD record;
    // The machine may be known and yet have no live session; the actions rely on a loaded record,
    // so this is checked before the CONTROL is built.
    if (!load_live_session(ctx, machine, record)) {
        return report_not_running(ctx, args[0], "LockMachine(a->session, LockType_Shared)",
                                  CONTROL_FILE);
    }
    CONTROL control{ctx, store, machine, record, args};
    return run_action(control);
}

int cmd_debugvm(CONTEXT& ctx, const ARGS& args) {
    if (args.size() < 2 || args[1] != "statistics") {
        return report_syntax_error(
            ctx, args.size() < 2 ? "Not enough parameters" : "Invalid parameter '" + args[1] + "'");
    }
    std::string pattern;
    bool descriptions = false;
    ARG_READER reader(args, 2);
    std::string option;
    // Options start after the machine and "statistics". A pattern option with no value falls
    // through to the last branch and is reported as invalid.
    while (reader.next(option)) {
        if (option == "--descriptions" || option == "-d")
            descriptions = true;
        else if (option == "--reset" || option == "-r")
            continue;
        else if ((option == "--pattern" || option == "-p") && reader.take_value(pattern))
            continue;
        else
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
    }
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(args[0], machine, status, "VBoxManageDebugVM.cpp")) return status;
    RUNTIME_RECORD record;
    // A machine still starting or restoring has a session, but is reported as not running here, so
    // no counters are shown for it.
    if (!load_live_session(ctx, machine, record) || record.state == MACHINE_STATE::STARTING ||
        record.state == MACHINE_STATE::RESTORING) {
        return report_not_running(ctx, args[0], "LockMachine(a->session, LockType_Shared)",
                                  "VBoxManageDebugVM.cpp");
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
    // The elements are gathered into one text and printed once. If no name matches, the result is
    // still a complete document with an empty Statistics element.
    for (const SAMPLE& s : statistics_samples(ctx, machine, record)) {
        if (pattern_matches(pattern, s.name)) text += render_sample(s, descriptions);
    }
    text += "</Statistics>\n\n";
    print_out(text);
    return EXIT_OK;
}

}  // namespace vboxsim
