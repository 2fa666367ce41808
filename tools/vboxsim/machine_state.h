// The states of a machine, and their names as VirtualBox gives them: the
// machine-readable name (showvminfo's VMState, and what the stand-in's
// files hold), the name in VBox.log's state lines and in error messages,
// and showvminfo's plain-text description.
#ifndef TOOLS_VBOXSIM_MACHINE_STATE_H
#define TOOLS_VBOXSIM_MACHINE_STATE_H

#include <string>

namespace vboxsim {

enum class MACHINE_STATE {
    POWERED_OFF,
    SAVED,
    ABORTED,
    RUNNING,
    PAUSED,
    STARTING,
    STOPPING,
    SAVING,
    RESTORING,
    LIVE_SNAPSHOTTING,
    GURU_MEDITATION,
    // The rest VirtualBox 4.0 to 7.2 print as well; the stand-in enters
    // them only when a guest script asks (its "state" step).
    TELEPORTED,
    ABORTED_SAVED,
    TELEPORTING,
    TELEPORTING_PAUSED_VM,
    TELEPORTING_IN,
    ONLINE_SNAPSHOTTING,
    SNAPSHOTTING,
    DELETING_SNAPSHOT,
    DELETING_SNAPSHOT_LIVE,
    DELETING_SNAPSHOT_LIVE_PAUSED,
    RESTORING_SNAPSHOT,
    SETTING_UP,
    FAULT_TOLERANT_SYNCING,
    UNKNOWN,    // "unknown": what VirtualBox prints for a state it has no name for
    UNLISTED,   // "hibernating": a name no release prints
    UNREADABLE  // "runn": showvminfo's answer ends in the middle of its VMState line
};

// "poweroff", "gurumeditation" ...
std::string state_name(MACHINE_STATE state);
// "PoweredOff", "Stuck" ...
std::string state_display_name(MACHINE_STATE state);
// "powered off", "guru meditation" ...
std::string state_description(MACHINE_STATE state);
// The state whose machine-readable name is `name`; false for none.
[[nodiscard]] bool parse_state(const std::string& name, MACHINE_STATE& state);

// A machine process holds the session and the machine runs or changes state.
bool is_online_state(MACHINE_STATE state);
// The machine has let its process go: it is off (powered off, saved,
// teleported) or crashed (aborted, aborted with a saved state).
bool is_final_state(MACHINE_STATE state);

// How long a state has lasted, on the monotonic clock: counted from the
// first call that saw it entered at `stamp`. The stamp, a wall time, only
// tells one entry from the next; it may jump, so it is never subtracted.
class STATE_AGE {
public:
    double seconds_in(MACHINE_STATE state, double stamp);

private:
    MACHINE_STATE state_ = MACHINE_STATE::POWERED_OFF;
    double stamp_ = -1;
    double since_ = 0;
};

}  // namespace vboxsim

#endif
