// Guest OS types: the identifiers createvm accepts and the descriptions
// showvminfo prints for them.
#ifndef TOOLS_VBOXSIM_SIM_OSTYPES_H
#define TOOLS_VBOXSIM_SIM_OSTYPES_H

#include <string>

#include "tools/vboxsim/sim_context.h"

namespace vboxsim {

// Whether VirtualBox knows the type; like VirtualBox it ignores case.
bool is_valid_os_type(const std::string& id);
// "Ubuntu (64-bit)" for "Ubuntu_64" (4.x: "Ubuntu (64 bit)"); unknown
// identifiers are described by themselves.
std::string os_type_description(const CONTEXT& ctx, const std::string& id);
// The type the guest reports once running ("Linux26_64" ...).
std::string guest_os_type(const std::string& id);

}  // namespace vboxsim

#endif
