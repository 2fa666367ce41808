// "snapshot": taking, listing, deleting and restoring snapshots. A snapshot
// of a running (or saved) machine keeps the guest's clock, so that a machine
// restored from it continues where the guest was.
#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/machine_engine.h"
#include "tools/vboxsim/sim_checks.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_snapshots.h"
#include "tools/vboxsim/sim_store.h"
#include "tools/vboxsim/sim_time.h"
#include "tools/vboxsim/sim_uuid.h"

namespace vboxsim {

namespace {

// Goes into the API errors built here and into find_machine, so that failures of these subcommands
// name one source file.
const char* const SOURCE_FILE = "VBoxManageSnapshot.cpp";

// Prints an error against the session's machine and returns the exit status from report_api_error,
// so callers can return the result directly. Only the message, code and context vary; the reported
// line is the same for all of them.
int machine_error(const CONTEXT& ctx, const std::string& message, uint32_t code,
                  const std::string& context) {
    API_ERROR error{message, code, "SessionMachine", "IMachine", context, SOURCE_FILE, 483};
    return report_api_error(ctx, error);
}

// Plain text instead of an API error, but still a failing status. Both list and restore end here
// when there is nothing to work on.
int report_no_snapshots() {
    print_out("This machine does not have any snapshots\n");
    return EXIT_FAILED;
}

// The wording depends on whether the text parses as a UUID: if it does, the message quotes the
// parsed form in braces, otherwise it quotes the text as a name.
int report_unknown_snapshot(const CONTEXT& ctx, const std::string& name_or_uuid) {
    std::string uuid;
    std::string what = parse_uuid(name_or_uuid, uuid) ? "with UUID {" + uuid + "}"
                                                      : "named '" + name_or_uuid + "'";
    API_ERROR error{"Could not find a snapshot " + what,
                    VBOX_E_OBJECT_NOT_FOUND,
                    "Machine",
                    "IMachine",
                    "FindSnapshot(Bstr(pszSnapshotName).raw(), pSnapshot.asOutParam())",
                    SOURCE_FILE,
                    402};
    return report_api_error(ctx, error);
}

// Changes the state and its time stamp together and writes the whole record back. The machine
// process is woken only after a successful save, since otherwise it would find nothing new to
// read. The caller has to hold the home lock, as end_live_snapshot does.
void set_session_state(const CONTEXT& ctx, const std::string& uuid, RUNTIME_RECORD& record,
                       MACHINE_STATE state) {
    record.state = state;
    record.state_time = wall_seconds();
    if (save_runtime(ctx.home, uuid, record)) wake_machine_process(record);
}

const double SNAPSHOT_TIMEOUT_SECONDS = 60;

// Asks the machine process to take or delete the snapshot `uuid` of its
// disks (and whatever else it keeps) through the run-time record; the
// process clears the request when done or replaces it with "failed <why>".
void ask_machine_process(const CONTEXT& ctx, const std::string& machine_uuid,
                         RUNTIME_RECORD& record, const std::string& request) {
    // The whole record is saved, so other changes the caller made to it travel with the request.
    // take relies on this to publish the "livesnapshotting" state and its request in one write.
    record.request = request;
    if (save_runtime(ctx.home, machine_uuid, record)) wake_machine_process(record);
}

// Waits (without the home lock) for the answer; true when done.
bool wait_for_machine_process(const CONTEXT& ctx, const std::string& machine_uuid,
                              const std::string& request, std::string& problem) {
    // Measured on the monotonic clock, so that a change of the wall clock neither shortens nor
    // stretches the wait.
    double deadline = monotonic_seconds() + SNAPSHOT_TIMEOUT_SECONDS;
    while (monotonic_seconds() < deadline) {
        // The lock is taken afresh in each round and the record read again, because the answer
        // arrives through the saved record and not through the caller's copy.
        HOME_LOCK lock;
        RUNTIME_RECORD record;
        // Failing to get the lock or to read the record counts the same as a dead process: no
        // answer can be seen any more, so waiting on would be pointless.
        if (!lock.acquire(ctx.home) || !load_runtime(ctx.home, machine_uuid, record) ||
            !session_process_alive(record)) {
            problem = "the machine process ended";
            return false;
        }
        // Any text other than the request itself is an answer. A cleared request means success,
        // while "failed disk full" gives the problem "disk full", the 7 being the length of
        // "failed " with its space.
        if (record.request != request) {
            if (record.request.compare(0, 7, "failed ") != 0) return true;
            problem = record.request.substr(7);
            record.request.clear();
            if (!save_runtime(ctx.home, machine_uuid, record)) {
                // The stale answer is overwritten by the next request.
            }
            return false;
        }
        // Released before sleeping, so that the record can be changed between two looks at it.
        lock.release();
        sleep_seconds(0.002);
    }
    problem = "the machine process did not answer in time";
    return false;
}

// Shared by both ways a snapshot can fail: the engine refusing an offline one, and the machine
// process failing or not answering. The failed progress is printed before the error itself.
int report_snapshot_failure(const CONTEXT& ctx, const std::string& problem) {
    print_progress_failure(ctx, 0, VBOX_E_VM_ERROR);
    return machine_error(ctx, "Failed to take the snapshot (" + problem + ")", VBOX_E_VM_ERROR,
                         "TakeSnapshot(...)");
}

// Forgets a snapshot that could not be taken.
void drop_snapshot(CONTEXT& ctx, const std::string& machine_uuid, const SNAPSHOT& s) {
    // take has released its store by the time this runs, so the home is opened again and the
    // machine read afresh. Working on take's older copy would overwrite whatever was saved during
    // the wait.
    HOME_STORE store(ctx);
    MACHINE_CONFIG m;
    int status = EXIT_OK;
    if (!store.open() || !store.find_machine(machine_uuid, m, status, SOURCE_FILE)) return;
    std::vector<SNAPSHOT> kept;
    for (const SNAPSHOT& other : m.snapshots) {
        if (other.uuid != s.uuid) kept.push_back(other);
    }
    m.snapshots = kept;
    // The current snapshot moves back to the parent only if it still names the dropped one, as the
    // freshly read configuration may already point elsewhere.
    if (m.current_snapshot == s.uuid) m.current_snapshot = s.parent;
    if (!store.save(m)) {
        // The error is printed; the snapshot stays listed without contents.
    }
}

// A running machine shows "livesnapshotting" while its snapshot is taken.
void end_live_snapshot(const CONTEXT& ctx, const std::string& uuid) {
    HOME_LOCK lock;
    RUNTIME_RECORD record;
    // Only a record still marked as taking a live snapshot is set back to running. If the machine
    // has meanwhile moved to another state, or its record is gone, that newer fact is left alone.
    if (lock.acquire(ctx.home) && load_runtime(ctx.home, uuid, record) &&
        record.state == MACHINE_STATE::LIVE_SNAPSHOTTING) {
        set_session_state(ctx, uuid, record, MACHINE_STATE::RUNNING);
    }
}

// Lists the snapshot in the configuration first and only then asks a live machine to fill it, so a
// failed answer has to be undone with drop_snapshot. Without a live session the engine does the
// work before anything is saved, and no undoing is needed.
int take(CONTEXT& ctx, HOME_STORE& store, MACHINE_CONFIG& m, const ARGS& args) {
    if (args.size() < 3) return report_syntax_error(ctx, "Missing snapshot name");
    SNAPSHOT s;
    s.name = args[2];
    ARG_READER reader(args, 3);
    std::string option;
    while (reader.next(option)) {
        // Accepted without effect: whether the snapshot is live depends on the state of the
        // session alone.
        if (option == "--live" || option == "--pause") continue;
        if (option != "--description" && option != "--uniquename") {
            return report_syntax_error(ctx, "Invalid parameter '" + option + "'");
        }
        // The value of --uniquename is read, so that it is not taken for the next option, and then
        // dropped.
        std::string value;
        if (!reader.take_value(value)) return report_missing_value(ctx, option);
        if (option == "--description") s.description = value;
    }
    RUNTIME_RECORD record;
    bool live = load_live_session(ctx, m, record);
    // While a session is live its run-time record holds the true state; the state in the
    // configuration counts only without one.
    MACHINE_STATE state = live ? record.state : m.state;
    if (live && state != MACHINE_STATE::RUNNING && state != MACHINE_STATE::PAUSED) {
        return machine_error(ctx,
                             "Cannot take a snapshot of the machine while it is changing the state "
                             "(machine state: " +
                                 state_display_name(state) + ")",
                             VBOX_E_INVALID_VM_STATE, "TakeSnapshot(...)");
    }
    s.uuid = new_uuid();
    // The new snapshot becomes a child of the current one and then the current one itself, so
    // repeated takes build a chain.
    s.parent = m.current_snapshot;
    s.taken_at = wall_seconds();
    // Online means there is a guest to continue, either in a live session or in a saved state. A
    // live machine passes on the guest time in its record, a saved one with a saved guest time of
    // 500 passes on 500, and a powered-off one gets 0.
    s.online = live || m.state == MACHINE_STATE::SAVED;
    s.guest_time =
        live ? record.guest_time : (m.state == MACHINE_STATE::SAVED ? m.saved_guest_time : 0);
    std::string problem;
    if (!live && !engine_of(ctx).take_offline_snapshot(ctx, m, s, problem)) {
        return report_snapshot_failure(ctx, problem);
    }
    m.snapshots.push_back(s);
    m.current_snapshot = s.uuid;
    if (!store.save(m)) return EXIT_FAILED;
    // Has to be worked out before the state is overwritten below. A paused machine gives false, so
    // it keeps its state throughout and is not set running afterwards.
    bool live_snapshot = live && record.state == MACHINE_STATE::RUNNING;
    // Kept in a variable because the wait recognises an answer by the record's request no longer
    // being equal to this exact text.
    std::string request = "snapshot-take " + s.uuid;
    if (live_snapshot) {
        record.state = MACHINE_STATE::LIVE_SNAPSHOTTING;
        record.state_time = wall_seconds();
    }
    if (live) ask_machine_process(ctx, m.uuid, record, request);
    // Must come before the wait, which takes the home lock itself in each round.
    store.release();
    bool taken = !live || wait_for_machine_process(ctx, m.uuid, request, problem);
    // Done on success and failure alike, and before the failure is handled, so that the machine
    // does not go on showing the snapshot state.
    if (live_snapshot) end_live_snapshot(ctx, m.uuid);
    if (!taken) {
        drop_snapshot(ctx, m.uuid, s);
        return report_snapshot_failure(ctx, problem);
    }
    print_progress_success();
    if (ctx.version.at_least(5, 0)) print_out("Snapshot taken. UUID: " + s.uuid + "\n");
    return EXIT_OK;
}

// Takes the snapshot out of the tree, saves the configuration and only then has its contents
// deleted. In that order an interruption leaves unlisted contents behind, not a listed snapshot
// whose contents are gone.
int remove_snapshot(CONTEXT& ctx, HOME_STORE& store, MACHINE_CONFIG& m, const std::string& target) {
    SNAPSHOT* s = m.find_snapshot(target);
    if (s == nullptr) return report_unknown_snapshot(ctx, target);
    // A copy, because the pointer leads into the list that is replaced below, while the name and
    // UUID are needed to the end.
    SNAPSHOT removed = *s;
    if (snapshot_children(m, removed.uuid).size() > 1) {
        return machine_error(ctx,
                             "Snapshot '" + removed.name + "' of the machine '" + m.name +
                                 "' has more than one child snapshot",
                             VBOX_E_INVALID_OBJECT_STATE,
                             "DeleteSnapshot(bstrSnapGuid.raw(), pProgress.asOutParam())");
    }
    std::vector<SNAPSHOT> kept;
    // Closes the gap in the chain: with A, B and C in a row, deleting B gives C the parent A.
    // Deleting the first snapshot hands its child the empty or other parent value it had itself.
    for (SNAPSHOT& other : m.snapshots) {
        if (other.uuid == removed.uuid) continue;
        if (other.parent == removed.uuid) other.parent = removed.parent;
        kept.push_back(other);
    }
    m.snapshots = kept;
    if (m.current_snapshot == removed.uuid) m.current_snapshot = removed.parent;
    if (!store.save(m)) return EXIT_FAILED;
    RUNTIME_RECORD record;
    std::string request = "snapshot-delete " + removed.uuid;
    bool live = load_live_session(ctx, m, record);
    if (live)
        ask_machine_process(ctx, m.uuid, record, request);
    else
        engine_of(ctx).delete_offline_snapshot(ctx, m, removed);
    store.release();
    std::string problem;
    if (live && !wait_for_machine_process(ctx, m.uuid, request, problem)) {
        // The snapshot is gone from the list; contents left behind only take space.
    }
    if (ctx.version.at_least(5, 0)) {
        print_out("Deleting snapshot '" + removed.name + "' (" + removed.uuid + ")\n");
    }
    print_progress_success();
    return EXIT_OK;
}

// An empty target stands for the current snapshot, which is how "restorecurrent" shares this code.
// The engine restores the contents first; the configuration is changed and saved only if that
// worked.
int restore(CONTEXT& ctx, HOME_STORE& store, MACHINE_CONFIG& m, const std::string& target) {
    if (m.snapshots.empty()) return report_no_snapshots();
    SNAPSHOT* s = target.empty() ? m.find_snapshot(m.current_snapshot) : m.find_snapshot(target);
    if (s == nullptr) {
        // When the current snapshot was meant, there is no name to quote, so a miss is reported as
        // having no snapshots.
        return target.empty() ? report_no_snapshots() : report_unknown_snapshot(ctx, target);
    }
    RUNTIME_RECORD record;
    // A live session is refused in whatever state it is, since restoring replaces the state that
    // session is working with.
    if (load_live_session(ctx, m, record)) {
        return machine_error(
            ctx,
            "Cannot delete the current state of the running machine (machine state: " +
                state_display_name(record.state) + ")",
            VBOX_E_INVALID_VM_STATE, "RestoreSnapshot(pSnapshot, pProgress.asOutParam())");
    }
    SNAPSHOT restored = *s;
    std::string problem;
    if (!engine_of(ctx).restore_offline_snapshot(ctx, m, restored, problem)) {
        print_progress_failure(ctx, 0, VBOX_E_VM_ERROR);
        return machine_error(
            ctx, "Failed to restore the snapshot '" + restored.name + "' (" + problem + ")",
            VBOX_E_VM_ERROR, "RestoreSnapshot(pSnapshot, pProgress.asOutParam())");
    }
    // The next snapshot taken becomes a child of the restored one. An online snapshot leaves the
    // machine saved with the snapshot's guest time, which startvm then picks up to continue the
    // guest; an offline one leaves it powered off with guest time 0.
    m.current_snapshot = restored.uuid;
    m.state = restored.online ? MACHINE_STATE::SAVED : MACHINE_STATE::POWERED_OFF;
    m.saved_guest_time = restored.online ? restored.guest_time : 0;
    m.state_time = wall_seconds();
    if (!store.save(m)) return EXIT_FAILED;
    store.release();
    if (ctx.version.at_least(5, 0)) {
        print_out("Restoring snapshot '" + restored.name + "' (" + restored.uuid + ")\n");
    } else {
        print_out("Restoring snapshot " + restored.uuid + "\n");
    }
    print_progress_success();
    return EXIT_OK;
}

int list(CONTEXT& ctx, MACHINE_CONFIG& m, const ARGS& args) {
    bool machine_readable = false;
    // Starts at 2 because the machine and the action come first. "--details" is accepted but
    // changes nothing.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--machinereadable") {
            machine_readable = true;
        } else if (args[i] != "--details") {
            return report_syntax_error(ctx, "Invalid parameter '" + args[i] + "'");
        }
    }
    if (m.snapshots.empty()) return report_no_snapshots();
    print_out(machine_readable ? snapshot_machine_readable(m) : snapshot_listing(ctx, m));
    return EXIT_OK;
}

}  // namespace

// Expects the machine in args[0] and the action in args[1]. Argument counts for delete and the
// restore actions are checked before the store is opened, while take and list check their own
// arguments afterwards, so there an unknown machine is reported first.
int cmd_snapshot(CONTEXT& ctx, const ARGS& args) {
    if (args.size() < 2) return report_syntax_error(ctx, "Not enough parameters");
    const std::string& action = args[1];
    // "list" is known only from version 4.1 on; for an older one it is refused like a misspelt
    // action.
    bool known = action == "take" || action == "delete" || action == "restore" ||
                 action == "restorecurrent" || (action == "list" && ctx.version.at_least(4, 1));
    if (!known) return report_syntax_error(ctx, "Invalid parameter '" + action + "'");
    if ((action == "delete" || action == "restore") && args.size() != 3) {
        return report_syntax_error(ctx, "Expecting snapshot name only");
    }
    if (action == "restorecurrent" && args.size() != 2) {
        // args[2] exists here, because fewer than two arguments were refused above and exactly two
        // do not reach this line.
        return report_syntax_error(ctx, "Invalid parameter '" + args[2] + "'");
    }
    HOME_STORE store(ctx);
    if (!store.open()) return EXIT_FAILED;
    MACHINE_CONFIG machine;
    int status = EXIT_OK;
    if (!store.find_machine(args[0], machine, status, SOURCE_FILE)) return status;
    if (action == "take") return take(ctx, store, machine, args);
    if (action == "delete") return remove_snapshot(ctx, store, machine, args[2]);
    if (action == "restore") return restore(ctx, store, machine, args[2]);
    if (action == "restorecurrent") return restore(ctx, store, machine, std::string());
    return list(ctx, machine, args);
}

}  // namespace vboxsim
