// The control file <home>/vboxsim-faults: simulation settings and injected
// faults (failing or hanging calls, odd versions, broken start-ups), as
// documented in tools/vboxsim/README.md.
#ifndef TOOLS_VBOXSIM_SIM_FAULTS_H
#define TOOLS_VBOXSIM_SIM_FAULTS_H

#include <cstdint>
#include <string>

#include "tools/vboxsim/sim_context.h"

namespace vboxsim {

struct INJECTED_FAILURE {
    std::string kind;  // "session-lock", "no-service", "rpc-unavailable", "call-failed",
                       // "no-service-xpcom", "not-ready", "code", "output"
    uint32_t code = 0;
    std::string text;  // replaces the message (or, for "output", is the whole output)
};

struct CALL_FAULTS {
    double hang_seconds = 0;
    bool fail = false;
    INJECTED_FAILURE failure;
};

// Reads the control file into ctx.settings, and takes one use of each counted
// "fail" or "hang" entry that matches this call (command, and its action such
// as "pause" for "controlvm <vm> pause"), rewriting the file under the home lock.
CALL_FAULTS apply_control_file(CONTEXT& ctx, const std::string& command, const std::string& action);

// The settings the control file holds now, for a machine process that acts
// on a change made while it runs; takes nothing, warns of nothing.
SIM_SETTINGS control_file_settings(const CONTEXT& ctx);

// Prints the failure as VirtualBox would; returns the exit status.
int report_injected_failure(const CONTEXT& ctx, const INJECTED_FAILURE& failure,
                            const std::string& machine_arg);

}  // namespace vboxsim

#endif
