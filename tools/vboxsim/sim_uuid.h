// Machine, medium and snapshot identifiers of the VirtualBox stand-in.
#ifndef TOOLS_VBOXSIM_SIM_UUID_H
#define TOOLS_VBOXSIM_SIM_UUID_H

#include <string>

namespace vboxsim {

// A random (version 4) UUID in VirtualBox's lower-case form without braces.
std::string new_uuid();
// True when `text` reads as a UUID, with or without braces; `normalized`
// then holds its lower-case form without braces.
bool parse_uuid(const std::string& text, std::string& normalized);

}  // namespace vboxsim

#endif
