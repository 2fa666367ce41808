// Temporary slot directories for VBOX_VM tests. VBOX_TEMP_SLOT makes a
// private slot and changes into it; VBOX_SIM_ENV adds a private VirtualBox
// home and puts the VirtualBox stand-in first on PATH. Both undo everything
// (directory, environment, files) when destroyed, as SAVED_ENV_VAR does for
// one environment variable.
#ifndef TESTS_SUPPORT_VBOX_SIM_ENV_H
#define TESTS_SUPPORT_VBOX_SIM_ENV_H

#include <string>

#include "tests/support/temp_dir.h"

// Keeps an environment variable as it was (set or not) and puts it back when
// destroyed.
class SAVED_ENV_VAR {
public:
    explicit SAVED_ENV_VAR(const char* name);
    ~SAVED_ENV_VAR();
    SAVED_ENV_VAR(const SAVED_ENV_VAR&) = delete;
    SAVED_ENV_VAR& operator=(const SAVED_ENV_VAR&) = delete;

    // The value it had; empty when it was not set.
    const std::string& old_value() const { return value_; }

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

// Sets `name` to `value`, or unsets it when `value` is null.
void set_env_var(const char* name, const char* value);

class VBOX_TEMP_SLOT {
public:
    VBOX_TEMP_SLOT();
    virtual ~VBOX_TEMP_SLOT() = default;
    VBOX_TEMP_SLOT(const VBOX_TEMP_SLOT&) = delete;
    VBOX_TEMP_SLOT& operator=(const VBOX_TEMP_SLOT&) = delete;

    // The slot (the current directory while the object lives), absolute.
    const std::string& slot() const { return slot_; }
    std::string slot_file(const std::string& name) const { return slot_ + "/" + name; }
    // Writes `content` to `name` in the slot (creating directories on the
    // way) and returns its absolute path.
    std::string write(const std::string& name, const std::string& content) const {
        return root_dir_.write(slot_file(name), content);
    }
    // Appends `content` to `name` in the slot.
    void append(const std::string& name, const std::string& content) const {
        root_dir_.append(slot_file(name), content);
    }
    // The whole content of `name` in the slot; empty when it cannot be read.
    std::string read(const std::string& name) const { return root_dir_.read(slot_file(name)); }
    bool exists(const std::string& name) const { return root_dir_.exists(slot_file(name)); }

private:
    TEMP_DIR root_dir_{"vbox-test"};

protected:
    const std::string root_;  // holds the slot and anything else the test needs

private:
    const std::string slot_;
    SCOPED_CURRENT_DIR in_slot_;
};

class VBOX_SIM_ENV : public VBOX_TEMP_SLOT {
public:
#ifdef VMCRADLE_SIM_DIR
    VBOX_SIM_ENV() : VBOX_SIM_ENV(VMCRADLE_SIM_DIR) {}
#endif
    // `sim_dir` holds the stand-in's VBoxManage.
    explicit VBOX_SIM_ENV(const std::string& sim_dir);
    // Powers off every machine still running in the private home.
    ~VBOX_SIM_ENV() override;

    // The private VirtualBox home (VBOX_USER_HOME while the object lives).
    const std::string& vbox_home() const { return vbox_home_; }
    // True when the stand-in has been built.
    bool sim_available() const { return sim_available_; }

    // Replaces the stand-in's control file (settings and injected faults).
    void set_faults(const std::string& text) const;
    // Replaces the guest script that machines without one of their own run.
    void set_guest_script(const std::string& text) const;
    // Runs the stand-in directly (outside any VBOX_VM) with `args` and returns
    // what it printed on both streams.
    std::string vboxmanage(const std::string& args) const;

private:
    SAVED_ENV_VAR saved_path_{"PATH"}, saved_vbox_home_{"VBOX_USER_HOME"};
    std::string vbox_home_;
    bool sim_available_ = false;
};

#endif
