// Runs the VirtualBox stand-in (build/sim/VBoxManage) as a child process in
// a private VirtualBox home and slot, for the stand-in's own tests and its
// benchmark. Machine processes left running are killed on destruction.
#ifndef TESTS_SUPPORT_VBOXSIM_HARNESS_H
#define TESTS_SUPPORT_VBOXSIM_HARNESS_H

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct SIM_RESULT {
    int status =
        -1;  // exit status; -1 when it did not end normally, -2 when its output stayed open
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

class VBOXSIM_HARNESS {
public:
#ifdef VMCRADLE_SIM_DIR
    VBOXSIM_HARNESS() : VBOXSIM_HARNESS(VMCRADLE_SIM_DIR) {}
#endif
    // `sim_dir` is the folder that holds the stand-in's VBoxManage.
    explicit VBOXSIM_HARNESS(const std::string& sim_dir);
    ~VBOXSIM_HARNESS();
    VBOXSIM_HARNESS(const VBOXSIM_HARNESS&) = delete;
    VBOXSIM_HARNESS& operator=(const VBOXSIM_HARNESS&) = delete;

    const std::string& root() const { return root_dir_.path(); }
    const std::string& home() const { return home_; }
    const std::string& slot() const { return slot_; }
    std::string program() const { return sim_dir_ + "/VBoxManage"; }

    // Runs VBoxManage with `args` in the slot directory, VBOX_USER_HOME set to
    // the home and `extra_env` ("NAME=value") added, each replacing the
    // variable of that name (VBOX_USER_HOME too). Waits at most
    // `timeout` seconds for the output to close.
    SIM_RESULT run(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {}, double timeout = 60) const;
    // Runs `command` through /bin/sh -c, with the stand-in's folder first on PATH.
    SIM_RESULT run_shell(const std::string& command, double timeout = 60) const;

    // Writes `content` to `path` (relative to the root unless absolute),
    // creating directories; returns the absolute path.
    std::string write(const std::string& path, const std::string& content) const {
        return root_dir_.write(path, content);
    }
    std::string read(const std::string& path) const { return root_dir_.read(path); }
    bool exists(const std::string& path) const { return root_dir_.exists(path); }
    void set_faults(const std::string& text) const { write(home_ + "/vboxsim-faults", text); }

    // The VMState of `vm` (empty when showvminfo fails).
    std::string state(const std::string& vm) const;
    // wait_until() of tests/support/wait_until.h, checking every 20 ms.
    bool wait_until(const std::function<bool()>& done, double timeout = 30) const;
    bool wait_for_state(const std::string& vm, const std::string& wanted,
                        double timeout = 30) const;
    // The "Process ID:" of the machine's current VBox.log, 0 when absent.
    int machine_pid(const std::string& vm_folder) const;

    // Creates and registers `name` in the slot with an IDE disk, a floppy
    // channel, NAT adapter 1 and the shared folder "shared".
    void create_machine(const std::string& name) const;

private:
    std::vector<std::string> environment(const std::vector<std::string>& extra) const;
    void kill_machine_processes() const;

    TEMP_DIR root_dir_{"vboxsim-test"};
    std::string sim_dir_, home_, slot_;
};

// The value of `key` in machine-readable output (`key="value"` or `key=value`).
std::string sim_value(const std::string& machine_readable, const std::string& key);
// CPU seconds (user + system) the process `pid` has used so far; -1 when gone.
double sim_process_cpu_seconds(int pid);

#endif
