// A VBOX_VM brought into a state the way the wrapper brings it there.
#include "tests/support/vbox_state_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "vmcradle/checkpoint.h"

namespace {

// Puts the command logs of the current directory back as they were when it
// was made, so that the commands of a setup leave no trace behind.
class COMMAND_LOGS_KEPT {
public:
    // A file that cannot be opened is saved as nullopt, which makes the destructor delete it
    // instead of leaving an empty one. The names are relative, so the current directory must be
    // the same at both ends of the object's life.
    COMMAND_LOGS_KEPT() {
        for (std::size_t i = 0; i < 2; ++i) saved_[i] = read(NAMES[i]);
    }
    ~COMMAND_LOGS_KEPT() {
        for (std::size_t i = 0; i < 2; ++i) {
            if (saved_[i]) {
                std::ofstream(NAMES[i], std::ios::binary | std::ios::trunc) << *saved_[i];
            } else {
                (void)unlink(NAMES[i]);
            }
        }
    }
    COMMAND_LOGS_KEPT(const COMMAND_LOGS_KEPT&) = delete;
    COMMAND_LOGS_KEPT& operator=(const COMMAND_LOGS_KEPT&) = delete;

private:
    static constexpr const char* NAMES[2] = {"vbox_trace.txt", "vbox_replay.txt"};
    static std::optional<std::string> read(const char* name) {
        std::ifstream in(name, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::optional<std::string> saved_[2];
};

}  // namespace

void restore_ports_from_checkpoint(VBOX_VM& vm, int pf_host_port, int remote_desktop_port) {
    TEMP_DIR scratch("vmcradle-checkpoint");
    // Declared after scratch and so destroyed before it: the process has left the directory by the
    // time it is deleted.
    SCOPED_CURRENT_DIR inside(scratch.path());
    // Ports 2222 and 3389 give the line "0.000000 0.000000 2222 3389"; the two leading times are
    // read back below and dropped.
    scratch.write(CHECKPOINT_FILE, "0.000000 0.000000 " + std::to_string(pf_host_port) + " " +
                                       std::to_string(remote_desktop_port) + "\n");
    double elapsed = 0, cpu = 0;
    read_checkpoint(elapsed, cpu, vm);
}

int discover_virtualbox(VBOX_VM& vm, VBOX_FAKE_RUNNER& runner, const std::string& version,
                        const std::string& additions) {
    // The runner matches whole command lines, so the trailing space is part of the key.
    runner.on(vbm_line("--version "), version + "\n");
    runner.on(vbm_line("list systemproperties"),
              "API version:                     7_0\nDefault Guest Additions ISO:     " +
                  additions + "\n");
    int retval;
    {
        // The inner block ends the guard's life right after the call, which puts the log files
        // back before the function returns.
        COMMAND_LOGS_KEPT logs;
        retval = vm.initialize();
    }
    runner.clear_commands();
    return retval;
}

void name_registered_machine(VBOX_VM& vm, VBOX_JOB_CONFIG& config, VBOX_FAKE_RUNNER& runner) {
    runner.on(vbm_line("showvminfo " + vbm_quote(config.job_vm_name) + " --machinereadable "),
              "name=\"" + config.job_vm_name + "\"\n");
    // The overload does the naming through run(), which gets the answer set up above.
    name_registered_machine(vm, config);
    runner.clear_commands();
}

void name_registered_machine(VBOX_VM& vm, VBOX_JOB_CONFIG& config) {
    const bool register_only = config.register_only;
    // Register-only makes run() end with RUN_REGISTER_ONLY once the machine is found. The caller's
    // own setting is kept and put back before the checks.
    config.register_only = true;
    int retval;
    {
        COMMAND_LOGS_KEPT logs;
        retval = vm.run(false);
    }
    config.register_only = register_only;
    EXPECT_EQ(RUN_REGISTER_ONLY, retval) << config.job_vm_name << " was not found registered";
    EXPECT_EQ(config.job_vm_name, vm.vm_name());
}

void poll_into_state(VBOX_VM& vm, VBOX_FAKE_RUNNER& runner, const std::string& state) {
    // The machine must be named already, as its name is part of the command. clear_commands()
    // forgets only the commands run, so this answer repeats for later queries until another is
    // added.
    runner.on(vbm_line("showvminfo " + vbm_quote(vm.vm_name()) + " --machinereadable "),
              "name=\"" + vm.vm_name() + "\"\nVMState=\"" + state + "\"\n");
    {
        COMMAND_LOGS_KEPT logs;
        vm.poll(false);
    }
    runner.clear_commands();
}

void learn_process_id(VBOX_VM& vm, int pid) {
    // The path is relative, so the slot must be the current directory. Appending keeps log lines a
    // test wrote earlier.
    const std::filesystem::path log =
        std::filesystem::path(vm.config().job_vm_name) / "Logs" / "VBox.log";
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log, std::ios::binary | std::ios::app)
        << "00:00:00.000100 Process ID: " << pid << "\n";
    EXPECT_EQ(0, vm.get_vm_process_id());
    EXPECT_EQ(pid, vm.vm_pid());
}
