// Private slots and VirtualBox homes for VBOX_VM tests.
#include "tests/support/vbox_sim_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_run.h"

SAVED_ENV_VAR::SAVED_ENV_VAR(const char* name) : name_(name) {
    const char* value = getenv(name);
    had_ = value != nullptr;
    if (value) value_ = value;
}

// had_ keeps a variable that was set but empty apart from one that was not set.
SAVED_ENV_VAR::~SAVED_ENV_VAR() { set_env_var(name_, had_ ? value_.c_str() : nullptr); }

void set_env_var(const char* name, const char* value) {
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

VBOX_TEMP_SLOT::VBOX_TEMP_SLOT()
    : root_(root_dir_.path()), slot_(root_dir_.make_dir("slot")), in_slot_(slot_) {}

VBOX_SIM_ENV::VBOX_SIM_ENV(const std::string& sim_dir) {
    vbox_home_ = root_ + "/vbox_home";
    ::mkdir(vbox_home_.c_str(), 0755);
    sim_available_ = access((sim_dir + "/VBoxManage").c_str(), X_OK) == 0;
    // An empty PATH gets no colon, since an empty element would mean the current directory.
    const std::string& old_path = saved_path_.old_value();
    std::string new_path = sim_dir + (old_path.empty() ? "" : ":" + old_path);
    setenv("PATH", new_path.c_str(), 1);
    setenv("VBOX_USER_HOME", vbox_home_.c_str(), 1);
}

void VBOX_SIM_ENV::set_faults(const std::string& text) const {
    std::ofstream(vbox_home_ + "/vboxsim-faults", std::ios::trunc) << text;
}

void VBOX_SIM_ENV::set_guest_script(const std::string& text) const {
    std::ofstream(vbox_home_ + "/vboxsim-guest", std::ios::trunc) << text;
}

std::string VBOX_SIM_ENV::vboxmanage(const std::string& args) const {
    CHILD_SPEC spec;
    spec.argv = {"/bin/sh", "-c", "VBoxManage -q " + args};
    spec.merge_stderr = true;
    return run_child(spec).out;
}

VBOX_SIM_ENV::~VBOX_SIM_ENV() {
    // The faults file goes first, so that injected faults cannot disturb the list and poweroff
    // commands below.
    if (sim_available_) {
        ::remove((vbox_home_ + "/vboxsim-faults").c_str());
        // Lines of the form: "name" {uuid}
        std::istringstream running(vboxmanage("list runningvms"));
        std::string line;
        while (std::getline(running, line)) {
            std::string::size_type open = line.rfind('{');
            std::string::size_type close = line.rfind('}');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            // For the line "m" {12-ab} this passes 12-ab, without the braces.
            vboxmanage("controlvm " + line.substr(open + 1, close - open - 1) + " poweroff");
        }
    }
}
