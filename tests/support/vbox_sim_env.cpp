// Private slots and VirtualBox homes for VBOX_VM tests.
#include "tests/support/vbox_sim_env.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <limits.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

void make_parent_dirs(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

}  // namespace

SAVED_ENV_VAR::SAVED_ENV_VAR(const char* name) : name_(name) {
    const char* value = getenv(name);
    had_ = value != nullptr;
    if (value) value_ = value;
}

SAVED_ENV_VAR::~SAVED_ENV_VAR() { set_env_var(name_, had_ ? value_.c_str() : nullptr); }

void set_env_var(const char* name, const char* value) {
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

VBOX_TEMP_SLOT::VBOX_TEMP_SLOT() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd))) old_cwd_ = cwd;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vbox-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    char resolved[PATH_MAX];
    root_ = realpath(pattern.c_str(), resolved) ? resolved : pattern;
    slot_ = root_ + "/slot";
    ::mkdir(slot_.c_str(), 0755);
    if (chdir(slot_.c_str()) != 0) abort();
}

VBOX_TEMP_SLOT::~VBOX_TEMP_SLOT() {
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
        // Nothing to go back to; the tree is removed anyway.
    }
    nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string VBOX_TEMP_SLOT::write(const std::string& name, const std::string& content) const {
    std::string path = slot_file(name);
    make_parent_dirs(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

void VBOX_TEMP_SLOT::append(const std::string& name, const std::string& content) const {
    std::string path = slot_file(name);
    make_parent_dirs(path);
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::string VBOX_TEMP_SLOT::read(const std::string& name) const {
    std::ifstream in(slot_file(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool VBOX_TEMP_SLOT::exists(const std::string& name) const {
    struct stat info;
    return ::stat(slot_file(name).c_str(), &info) == 0;
}

VBOX_SIM_ENV::VBOX_SIM_ENV(const std::string& sim_dir) {
    vbox_home_ = root_ + "/vbox_home";
    ::mkdir(vbox_home_.c_str(), 0755);
    sim_available_ = access((sim_dir + "/VBoxManage").c_str(), X_OK) == 0;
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
    std::string output;
    FILE* pipe = popen(("VBoxManage -q " + args + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

VBOX_SIM_ENV::~VBOX_SIM_ENV() {
    if (sim_available_) {
        ::remove((vbox_home_ + "/vboxsim-faults").c_str());
        // Lines of the form: "name" {uuid}
        std::istringstream running(vboxmanage("list runningvms"));
        std::string line;
        while (std::getline(running, line)) {
            std::string::size_type open = line.rfind('{');
            std::string::size_type close = line.rfind('}');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            vboxmanage("controlvm " + line.substr(open + 1, close - open - 1) + " poweroff");
        }
    }
}
