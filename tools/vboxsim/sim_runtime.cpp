// The run-time record of a machine with an open session.
#include "tools/vboxsim/sim_runtime.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_lock.h"
#include "tools/vboxsim/sim_record.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Stores one record file per open session and judges from it whether the session still lives.
// Commands load the record, compare its process id and start time with the system's, and either
// use it or close the session by marking the machine aborted and deleting the file. After changing
// a record, a command can signal the machine process and then poll until the observed state
// written there matches. The record on disk is the shared state, so these steps rely on the home
// lock.
std::string runtime_path(const std::string& home, const std::string& uuid) {
    return join_path(runtime_directory(home), uuid);
}

std::string on_off(bool value) { return value ? "on" : "off"; }

}  // namespace

std::string runtime_directory(const std::string& home) { return join_path(home, "vboxsim/run"); }

bool load_runtime(const std::string& home, const std::string& uuid, RUNTIME_RECORD& record) {
    std::string text;
    if (!read_file(runtime_path(home, uuid), text)) return false;
    record = RUNTIME_RECORD();
    for (const RECORD& r : parse_records(text)) {
        const std::string& key = field(r, 0);
        if (key == "state") {
            // An unreadable state counts as starting, so the record still loads.
            if (!parse_state(field(r, 1), record.state)) record.state = MACHINE_STATE::STARTING;
            record.state_time = field_double(r, 2);
        } else if (key == "process") {
            record.pid = static_cast<int>(field_int(r, 1));
            record.pid_start = field_int(r, 2);
            record.launcher = static_cast<int>(field_int(r, 3));
            record.launched = field(r, 4) == "on";
        } else if (key == "guest") {
            record.guest_time = field_double(r, 1);
            record.rx_bytes = field_double(r, 2);
            record.tx_bytes = field_double(r, 3);
        } else if (key == "throttle") {
            // A missing or malformed cap means 100, the same as the default of the record, and not
            // 0.
            record.cpu_cap = static_cast<int>(field_int(r, 1, 100));
            record.cable = field(r, 2) == "on";
            record.net_limit = field_int(r, 3);
        } else if (key == "request") {
            record.request = field(r, 1);
        } else if (key == "observed") {
            // Parsed into a local first, so that observed stays unset when the text is no known
            // state.
            MACHINE_STATE observed;
            if (parse_state(field(r, 1), observed)) record.observed = observed;
        }
    }
    return true;
}

bool save_runtime(const std::string& home, const std::string& uuid, const RUNTIME_RECORD& r) {
    std::string text = format_record({"state", state_name(r.state), number_text(r.state_time)});
    text += format_record({"process", std::to_string(r.pid), std::to_string(r.pid_start),
                           std::to_string(r.launcher), on_off(r.launched)});
    text += format_record(
        {"guest", number_text(r.guest_time), number_text(r.rx_bytes), number_text(r.tx_bytes)});
    text += format_record(
        {"throttle", std::to_string(r.cpu_cap), on_off(r.cable), std::to_string(r.net_limit)});
    // The last two lines are left out when there is nothing to say; load_runtime starts from a
    // fresh record, so their absence reads back as empty.
    if (!r.request.empty()) text += format_record({"request", r.request});
    if (r.observed) text += format_record({"observed", state_name(*r.observed)});
    return make_directories(runtime_directory(home)) &&
           write_file_atomic(runtime_path(home, uuid), text);
}

void remove_runtime(const std::string& home, const std::string& uuid) {
    remove_file(runtime_path(home, uuid));
}

long long process_start_time(int pid) {
    // kill gives 0 and negative ids a meaning of their own (process groups), so they must not get
    // that far.
    if (pid <= 0) return -1;
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", text)) {
        // Without a readable stat file, signal 0 just tests for existence. EPERM also proves that
        // the process exists. The result 0 means alive with an unknown start time.
        return ::kill(pid, 0) == 0 || errno == EPERM ? 0 : -1;
    }
    // The command name may hold blanks; the fields after it follow its ')'.
    size_t close = text.rfind(')');
    // The state letter stands two characters after the ')'; a text too short for it also counts as
    // alive, start time unknown.
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    const char* rest = text.c_str() + close + 2;
    char state = *rest;
    if (state == 'Z' || state == 'X' || state == 'x') return -1;
    // Field 22 (starttime) is the 20th after the state.
    for (int skipped = 0; skipped < 19 && rest != nullptr; ++skipped) {
        // Each round passes one blank. The state is field 3, so 19 rounds end at field 22.
        rest = std::strchr(rest, ' ');
        if (rest != nullptr) ++rest;
    }
    if (rest == nullptr) return 0;
    return std::atoll(rest);
}

bool session_process_alive(const RUNTIME_RECORD& record) {
    if (record.pid != 0) {
        long long start = process_start_time(record.pid);
        // A recorded start of 5000 against 7000 now means that the pid was reused and the session
        // is over. A 0 on either side is unknown and cannot disprove the match.
        return start >= 0 && (record.pid_start == 0 || start == 0 || start == record.pid_start);
    }
    // Until the machine process is known, the launcher stands for the session. If that is 0 too,
    // the result is -1 and the session counts as ended.
    return process_start_time(record.launcher) >= 0;
}

void wake_machine_process(const RUNTIME_RECORD& record) {
    // SIGUSR1 ends a process that does not handle it, so the start time check matters: it keeps
    // the signal from a stranger that took over the pid.
    if (record.pid != 0 && session_process_alive(record)) ::kill(record.pid, SIGUSR1);
}

void wait_until_observed(const CONTEXT& ctx, const std::string& uuid, MACHINE_STATE state) {
    const double OBSERVE_TIMEOUT_SECONDS = 10;
    double deadline = monotonic_seconds() + OBSERVE_TIMEOUT_SECONDS;
    while (monotonic_seconds() < deadline) {
        HOME_LOCK lock;
        RUNTIME_RECORD record;
        // Besides success, waiting ends when the lock or record cannot be had, the process is
        // gone, or the record no longer asks for this state because something else changed it. An
        // unset observed equals no state.
        if (!lock.acquire(ctx.home) || !load_runtime(ctx.home, uuid, record) ||
            !session_process_alive(record) || record.observed == state || record.state != state) {
            return;
        }
        // Released before sleeping, or the machine process could not take the lock to record what
        // it has observed.
        lock.release();
        sleep_seconds(0.002);
    }
}

bool load_live_session(const CONTEXT& ctx, MACHINE_CONFIG& machine, RUNTIME_RECORD& record) {
    if (!load_runtime(ctx.home, machine.uuid, record)) return false;
    if (session_process_alive(record)) return true;
    machine.state = MACHINE_STATE::ABORTED;
    machine.state_time = wall_seconds();
    machine.saved_guest_time = 0;
    // A failed save only warns; the runtime record is removed regardless, and the caller's machine
    // object still says aborted.
    if (!save_machine(machine)) {
        std::fprintf(stderr, "%s: warning: cannot update %s\n", ctx.program.c_str(),
                     machine.settings_file.c_str());
    }
    remove_runtime(ctx.home, machine.uuid);
    return false;
}

MACHINE_STATE machine_state(const CONTEXT& ctx, MACHINE_CONFIG& machine,
                            RUNTIME_RECORD* record_out) {
    RUNTIME_RECORD record;
    bool live = load_live_session(ctx, machine, record);
    // A closed session yields a default record, so the caller does not see values of the dead one.
    if (record_out != nullptr) *record_out = live ? record : RUNTIME_RECORD();
    // Read after load_live_session, which may just have set the stored state to aborted.
    return live ? record.state : machine.state;
}

double machine_state_time(const MACHINE_CONFIG& machine, const RUNTIME_RECORD* record) {
    // Without a record, or with a state time of 0, the stored time is used.
    return record != nullptr && record->state_time > 0 ? record->state_time : machine.state_time;
}

}  // namespace vboxsim
