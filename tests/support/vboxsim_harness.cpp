// Runs the VirtualBox stand-in as a child process in a private home and slot.
#include "tests/support/vboxsim_harness.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_run.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace {

SIM_RESULT run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, double timeout) {
    CHILD_SPEC spec;
    spec.argv = argv;
    spec.environment = env;
    spec.cwd = cwd;
    spec.time_limit = timeout;
    CHILD_RESULT child = run_child(spec);
    SIM_RESULT result;
    // A run cut off by the time limit becomes -2 whatever the child's exit code, so callers can
    // tell a hang from a failure.
    result.status = child.timed_out ? -2 : child.exit_code();
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    return result;
}

}  // namespace

// root_dir_ is declared before home_ and slot_, and has to stay so, because both are created
// inside it during member initialization.
VBOXSIM_HARNESS::VBOXSIM_HARNESS(const std::string& sim_dir)
    : sim_dir_(sim_dir), home_(root_dir_.make_dir("home")), slot_(root_dir_.make_dir("slot")) {
    root_dir_.make_dir("slot/shared");
}

VBOXSIM_HARNESS::~VBOXSIM_HARNESS() { kill_machine_processes(); }

std::vector<std::string> VBOXSIM_HARNESS::environment(const std::vector<std::string>& extra) const {
    // Compares up to and including the '=', so an extra "PATH=/x" replaces "PATH=/bin" but leaves
    // "PATHEXT=a" alone. It relies on each extra holding an '='.
    auto overridden = [&extra](const std::string& entry) {
        for (const std::string& e : extra) {
            if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.compare(0, 15, "VBOX_USER_HOME=") == 0 || entry.compare(0, 8, "VBOXSIM_") == 0)
            continue;
        if (overridden(entry)) continue;
        if (entry.compare(0, 5, "PATH=") == 0) entry = "PATH=" + sim_dir_ + ":" + entry.substr(5);
        env.push_back(entry);
    }
    if (!overridden("VBOX_USER_HOME=")) env.push_back("VBOX_USER_HOME=" + home_);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

SIM_RESULT VBOXSIM_HARNESS::run(const std::vector<std::string>& args,
                                const std::vector<std::string>& extra_env, double timeout) const {
    std::vector<std::string> argv = {"VBoxManage"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv[0] = program();
    return run_program(argv, environment(extra_env), slot_, timeout);
}

SIM_RESULT VBOXSIM_HARNESS::run_shell(const std::string& command, double timeout) const {
    return run_program({"/bin/sh", "-c", command}, environment({}), slot_, timeout);
}

std::string VBOXSIM_HARNESS::state(const std::string& vm) const {
    SIM_RESULT r = run({"showvminfo", vm, "--machinereadable"});
    return r.status == 0 ? sim_value(r.out, "VMState") : std::string();
}

// The leading :: is needed, as the member of the same name would otherwise hide the free function.
// The double 0.02 selects the overload that pauses.
bool VBOXSIM_HARNESS::wait_until(const std::function<bool()>& done, double timeout) const {
    return ::wait_until(done, timeout, 0.02);
}

bool VBOXSIM_HARNESS::wait_for_state(const std::string& vm, const std::string& wanted,
                                     double timeout) const {
    // Each check starts a VBoxManage process with its own 60 second limit, so a slow query can
    // carry the wait past `timeout`. A failed query reads as an empty state.
    return wait_until([&] { return state(vm) == wanted; }, timeout);
}

int VBOXSIM_HARNESS::machine_pid(const std::string& vm_folder) const {
    std::string log = read("slot/" + vm_folder + "/Logs/VBox.log");
    size_t at = log.find("Process ID: ");
    // 12 is the length of "Process ID: ", so atoi starts at the first digit and stops at the end
    // of the number.
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 12);
}

void VBOXSIM_HARNESS::create_machine(const std::string& name) const {
    write("slot/vm_image.vdi", std::string(4096, 'd'));
    write("slot/vm_floppy.img", std::string(28672, '\0'));
    const std::string& s = slot_;
    // The order matters: the machine is registered before it is named, and each controller is
    // added before a medium is attached to it.
    std::vector<std::vector<std::string>> steps = {
        {"createvm", "--name", name, "--basefolder", s, "--ostype", "Linux26_64", "--register"},
        {"storagectl", name, "--name", "Hard Disk Controller", "--add", "ide", "--controller",
         "PIIX4"},
        {"storagectl", name, "--name", "Floppy Controller", "--add", "floppy"},
        {"storageattach", name, "--storagectl", "Hard Disk Controller", "--port", "0", "--device",
         "0", "--type", "hdd", "--setuuid", "", "--medium", s + "/vm_image.vdi"},
        {"storageattach", name, "--storagectl", "Floppy Controller", "--port", "0", "--device", "0",
         "--medium", s + "/vm_floppy.img"},
        {"sharedfolder", "add", name, "--name", "shared", "--hostpath", s + "/shared"},
    };
    for (const auto& step : steps) {
        SIM_RESULT r = run(step);
        if (r.status != 0) throw std::runtime_error("machine set-up failed: " + r.all());
    }
}

void VBOXSIM_HARNESS::kill_machine_processes() const {
    std::string directory = home_ + "/vboxsim/run";
    DIR* dir = ::opendir(directory.c_str());
    // No such directory means there is no recorded process to kill.
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        std::istringstream lines(read(directory + "/" + name));
        std::string line;
        while (std::getline(lines, line)) {
            int pid = 0;
            // The pid > 0 test matters because kill() with 0 signals the caller's own process
            // group and with -1 nearly all processes it may signal.
            if (std::sscanf(line.c_str(), "process %d", &pid) == 1 && pid > 0) ::kill(pid, SIGKILL);
        }
    }
}

std::string sim_value(const std::string& machine_readable, const std::string& key) {
    std::istringstream lines(machine_readable);
    std::string line;
    while (std::getline(lines, line)) {
        // The '=' is part of the match, so "VMState" doesn't pick up a line starting
        // "VMStateChangeTime=". The first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // At least two characters are required so that a lone quote isn't taken for both ends:
        // "running" in quotes loses them, an unquoted 128 stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::string();
}

double sim_process_cpu_seconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'. Skipping two characters lands on field 3, the process state.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        // A zombie or dead process still has a stat entry but counts as gone.
        if (index == 3 && (field == "Z" || field == "X")) return -1;
        // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 150 +
        // 50 ticks give 2 seconds.
        if (index == 14 || index == 15) ticks += std::atof(field.c_str());
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
