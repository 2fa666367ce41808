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
