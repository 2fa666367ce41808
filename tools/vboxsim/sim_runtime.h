// The run-time record of a machine with an open session (a machine process
// is starting or running): state, process, guest clock, counters, throttles.
// It lives in <home>/vboxsim/run/<uuid> and is changed only under the home
// lock, by commands and by the machine process alike.
#ifndef TOOLS_VBOXSIM_SIM_RUNTIME_H
#define TOOLS_VBOXSIM_SIM_RUNTIME_H

#include <optional>
#include <string>

#include "tools/vboxsim/machine_state.h"
#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

struct RUNTIME_RECORD {
    MACHINE_STATE state = MACHINE_STATE::STARTING;
    double state_time = 0;
    int pid = 0;              // the machine process, 0 until it is known
    long long pid_start = 0;  // its start time, guarding against a reused pid
    int launcher = 0;         // the startvm process that is starting it
    bool launched = false;    // the machine process has written its log header
    double guest_time = 0;    // guest seconds since the guest booted
    double rx_bytes = 0;
    double tx_bytes = 0;
    int cpu_cap = 100;
    bool cable = true;        // network adapter 1 cable
    long long net_limit = 0;  // bytes per second of adapter 1's bandwidth group, 0 = none
    std::string request;      // "acpipowerbutton" while the guest is asked to shut down
    std::optional<MACHINE_STATE> observed;  // the state the machine process last acted on
};

std::string runtime_directory(const std::string& home);
[[nodiscard]] bool load_runtime(const std::string& home, const std::string& uuid,
                                RUNTIME_RECORD& record);
[[nodiscard]] bool save_runtime(const std::string& home, const std::string& uuid,
                                const RUNTIME_RECORD& record);
void remove_runtime(const std::string& home, const std::string& uuid);

// Start time of a live process, -1 when it has ended (zombies count as ended).
long long process_start_time(int pid);
bool session_process_alive(const RUNTIME_RECORD& record);
// Wakes the machine process so that it acts on a changed record at once.
void wake_machine_process(const RUNTIME_RECORD& record);
// Waits (without the home lock) until the machine process has acted on
// `state`, has ended, or a few seconds have passed; as VirtualBox's own
// commands return once the machine is in the new state.
void wait_until_observed(const CONTEXT& ctx, const std::string& uuid, MACHINE_STATE state);

// Loads the live session of `machine` into `record`. A session whose
// process has gone is closed: the machine's stored state becomes "aborted".
// Call with the home lock held.
bool load_live_session(const CONTEXT& ctx, MACHINE_CONFIG& machine, RUNTIME_RECORD& record);

// The state VirtualBox reports: the session's when one is open, else the stored one.
MACHINE_STATE machine_state(const CONTEXT& ctx, MACHINE_CONFIG& machine,
                            RUNTIME_RECORD* record_out = nullptr);
double machine_state_time(const MACHINE_CONFIG& machine, const RUNTIME_RECORD* record);

}  // namespace vboxsim

#endif
