// Machine states and their VirtualBox names.
#include "tools/vboxsim/machine_state.h"

#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Translates machine states to and from text and sorts them into online and final ones. One table
// feeds both directions: names_of searches it by state for the three naming functions, parse_state
// by machine-readable name. The two classifying functions use switches of their own, so a new
// state needs a row in the table and a decision in both. STATE_AGE stands apart and keeps the time
// of the last state entry it saw.
struct STATE_NAMES {
    MACHINE_STATE state;
    const char* name;
    const char* display_name;
    const char* description;
};

const STATE_NAMES STATE_TABLE[] = {
    {MACHINE_STATE::POWERED_OFF, "poweroff", "PoweredOff", "powered off"},
    {MACHINE_STATE::SAVED, "saved", "Saved", "saved"},
    {MACHINE_STATE::ABORTED, "aborted", "Aborted", "aborted"},
    {MACHINE_STATE::RUNNING, "running", "Running", "running"},
    {MACHINE_STATE::PAUSED, "paused", "Paused", "paused"},
    {MACHINE_STATE::STARTING, "starting", "Starting", "starting"},
    {MACHINE_STATE::STOPPING, "stopping", "Stopping", "stopping"},
    {MACHINE_STATE::SAVING, "saving", "Saving", "saving"},
    {MACHINE_STATE::RESTORING, "restoring", "Restoring", "restoring"},
    {MACHINE_STATE::LIVE_SNAPSHOTTING, "livesnapshotting", "LiveSnapshotting", "live snapshotting"},
    {MACHINE_STATE::GURU_MEDITATION, "gurumeditation", "Stuck", "guru meditation"},
    {MACHINE_STATE::TELEPORTED, "teleported", "Teleported", "teleported"},
    {MACHINE_STATE::ABORTED_SAVED, "aborted-saved", "AbortedSaved", "aborted-saved"},
    {MACHINE_STATE::TELEPORTING, "teleporting", "Teleporting", "teleporting"},
    {MACHINE_STATE::TELEPORTING_PAUSED_VM, "teleportingpausedvm", "TeleportingPausedVM",
     "teleporting paused vm"},
    {MACHINE_STATE::TELEPORTING_IN, "teleportingin", "TeleportingIn", "teleporting (incoming)"},
    {MACHINE_STATE::ONLINE_SNAPSHOTTING, "onlinesnapshotting", "OnlineSnapshotting",
     "taking online snapshot"},
    {MACHINE_STATE::SNAPSHOTTING, "snapshotting", "Snapshotting", "taking snapshot"},
    {MACHINE_STATE::DELETING_SNAPSHOT, "deletingsnapshot", "DeletingSnapshot", "deleting snapshot"},
    {MACHINE_STATE::DELETING_SNAPSHOT_LIVE, "deletingsnapshotlive", "DeletingSnapshotOnline",
     "deleting snapshot live"},
    {MACHINE_STATE::DELETING_SNAPSHOT_LIVE_PAUSED, "deletingsnapshotlivepaused",
     "DeletingSnapshotPaused", "deleting snapshot live paused"},
    {MACHINE_STATE::RESTORING_SNAPSHOT, "restoringsnapshot", "RestoringSnapshot",
     "restoring snapshot"},
    {MACHINE_STATE::SETTING_UP, "settingup", "SettingUp", "setting up"},
    {MACHINE_STATE::FAULT_TOLERANT_SYNCING, "faulttolerantsyncing", "FaultTolerantSyncing",
     "fault tolerant syncing"},
    {MACHINE_STATE::UNKNOWN, "unknown", "Unknown", "unknown"},
    {MACHINE_STATE::UNLISTED, "hibernating", "Hibernating", "hibernating"},
    {MACHINE_STATE::UNREADABLE, "runn", "Running", "running"},
};

// Searches by value, so the rows need not follow the order of the enum. A state without a row gets
// the first one, which is why powered off has to stay at the top.
const STATE_NAMES& names_of(MACHINE_STATE state) {
    for (const STATE_NAMES& entry : STATE_TABLE) {
        if (entry.state == state) return entry;
    }
    return STATE_TABLE[0];
}

}  // namespace

std::string state_name(MACHINE_STATE state) { return names_of(state).name; }

std::string state_display_name(MACHINE_STATE state) { return names_of(state).display_name; }

std::string state_description(MACHINE_STATE state) { return names_of(state).description; }

// Matches the whole name with case, so "runn" gives UNREADABLE and "Running" gives nothing. On
// false, `state` keeps what the caller had in it.
bool parse_state(const std::string& name, MACHINE_STATE& state) {
    for (const STATE_NAMES& entry : STATE_TABLE) {
        if (name == entry.name) {
            state = entry.state;
            return true;
        }
    }
    return false;
}

// Not the opposite of is_final_state: GURU_MEDITATION, for one, is in neither list, so a false
// answer here does not mean that the machine has ended. A new state counts as not online until it
// is listed.
bool is_online_state(MACHINE_STATE state) {
    switch (state) {
        case MACHINE_STATE::RUNNING:
        case MACHINE_STATE::PAUSED:
        case MACHINE_STATE::STARTING:
        case MACHINE_STATE::STOPPING:
        case MACHINE_STATE::SAVING:
        case MACHINE_STATE::RESTORING:
        case MACHINE_STATE::LIVE_SNAPSHOTTING:
            return true;
        default:
            return false;
    }
}

bool is_final_state(MACHINE_STATE state) {
    switch (state) {
        case MACHINE_STATE::POWERED_OFF:
        case MACHINE_STATE::SAVED:
        case MACHINE_STATE::TELEPORTED:
        case MACHINE_STATE::ABORTED:
        case MACHINE_STATE::ABORTED_SAVED:
            return true;
        default:
            return false;
    }
}

// A change of state or stamp restarts the count. With the clock at 100, a first call for RUNNING
// stamped 5000 returns 0; at 130 the same pair returns 30; at 140 RUNNING stamped 5200 returns 0
// again, as the machine has entered the state anew. The initial stamp of -1 matches no ordinary
// wall time, so the first call starts a count.
double STATE_AGE::seconds_in(MACHINE_STATE state, double stamp) {
    double now = monotonic_seconds();
    if (state != state_ || stamp != stamp_) {
        state_ = state;
        stamp_ = stamp;
        since_ = now;
    }
    return now - since_;
}

}  // namespace vboxsim
