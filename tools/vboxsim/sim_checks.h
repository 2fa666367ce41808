// Checks shared by the commands that change a machine: the session must be
// free (VirtualBox's write lock), and helpers for their error reports.
#ifndef TOOLS_VBOXSIM_SIM_CHECKS_H
#define TOOLS_VBOXSIM_SIM_CHECKS_H

#include <string>

#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_machine.h"
#include "tools/vboxsim/sim_store.h"

namespace vboxsim {

// False (after printing the session-lock error into `status`) when a
// machine process holds the machine's session. Call with the home lock held.
[[nodiscard]] bool require_unlocked(const CONTEXT& ctx, MACHINE_CONFIG& machine, int& status,
                                    const std::string& file);

// Loads the registered machine `name_or_uuid` to change it: false (after
// printing the error into `status`) when it is unknown, its settings cannot
// be read or its session is held.
[[nodiscard]] bool find_unlocked_machine(HOME_STORE& store, const std::string& name_or_uuid,
                                         MACHINE_CONFIG& machine, int& status,
                                         const std::string& file);

// An invalid option value: NS_ERROR_INVALID_ARG from the given interface.
int report_invalid_argument(const CONTEXT& ctx, const std::string& message,
                            const std::string& component, const std::string& interface_name,
                            const std::string& context, const std::string& file);

// Missing value after an option.
int report_missing_value(const CONTEXT& ctx, const std::string& option);

}  // namespace vboxsim

#endif
