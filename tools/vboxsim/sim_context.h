// What every command of the VirtualBox stand-in knows about its call: the
// VirtualBox home, the release it imitates and the simulation settings.
#ifndef TOOLS_VBOXSIM_SIM_CONTEXT_H
#define TOOLS_VBOXSIM_SIM_CONTEXT_H

#include <string>
#include <vector>

#include "tools/vboxsim/sim_version.h"

namespace vboxsim {

class MACHINE_ENGINE;

// Switches and rates from the control file <home>/vboxsim-faults (and a
// few environment variables); see tools/vboxsim/README.md.
struct SIM_SETTINGS {
    std::string version_text;
    bool no_guest_additions = false;
    bool hostinfo_no_processor_count = false;
    bool vboxdrv_warning = false;
    bool no_extpack = false;
    bool no_pid = false;
    bool stuck_starting = false;
    bool refuse_poweroff = false;
    bool ignore_poweroff = false;
    bool guru_meditation = false;  // running machines fall into guru meditation
    std::vector<std::string> log_markers;
    std::string start_fail_marker;
    double time_scale = 1.0;
    double cpu_rate = 0.05;
    double net_rx_rate = 20000.0;
    double net_tx_rate = 4000.0;
};

struct CONTEXT {
    std::string program = "VBoxManage";
    std::string home;
    SIM_VERSION version;
    SIM_SETTINGS settings;
    const MACHINE_ENGINE* engine = nullptr;  // the simulated one when unset
};

// VBOX_USER_HOME, else $HOME/.VirtualBox (the password database's home
// directory when HOME is unset).
std::string find_virtualbox_home();
std::string control_file_path(const CONTEXT& ctx);

}  // namespace vboxsim

#endif
