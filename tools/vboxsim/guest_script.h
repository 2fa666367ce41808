// The scripted guest: a small line-oriented program whose steps run on
// guest time (see tools/vboxsim/README.md for the language).
#ifndef TOOLS_VBOXSIM_GUEST_SCRIPT_H
#define TOOLS_VBOXSIM_GUEST_SCRIPT_H

#include <string>
#include <vector>

#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

struct GUEST_STEP {
    double at = 0;        // guest seconds since boot
    std::string command;  // "log", "progress", "write", ...
    std::string name;     // file name argument, when the command has one
    std::string text;     // text argument (escapes already read)
    double value = 0;     // numeric argument ("progress", "cpu", first of "net")
    double value2 = 0;    // second numeric argument ("net")
    int line = 0;
};

struct GUEST_SCRIPT {
    std::string source;             // where it came from, for messages
    std::vector<GUEST_STEP> steps;  // ordered by time, then by line
};

// Reads `text`; on failure `error` says "line N: ..." and false is returned.
bool parse_guest_script(const std::string& text, GUEST_SCRIPT& script, std::string& error);

// The script a starting machine runs: $VBOXSIM_GUEST_SCRIPT, else
// "vboxsim-guest" in the machine folder, in its first shared folder, or in
// the VirtualBox home. Empty when there is none.
std::string find_guest_script(const MACHINE_CONFIG& machine, const std::string& home);

// Whether the step only changes how the guest behaves (rates), which a
// guest restored from a snapshot must apply again.
bool is_setting_step(const GUEST_STEP& step);

}  // namespace vboxsim

#endif
