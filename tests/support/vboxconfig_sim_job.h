// A small job with network, port forwarding, floppy channel, remote desktop
// and shared directory, set up against the VirtualBox stand-in for the
// creation and throttle tests.
#pragma once

#include <string>

#include "api/app_init_data.h"
#include "tests/support/vbox_sim_env.h"
#include "vmcradle/vbox.h"

// The init data of a current client on a host with VT-x, installed in `aid`
// for the life of the object and restored afterwards.
class VBOXCONFIG_INIT_DATA {
public:
    VBOXCONFIG_INIT_DATA();
    ~VBOXCONFIG_INIT_DATA();
    VBOXCONFIG_INIT_DATA(const VBOXCONFIG_INIT_DATA&) = delete;
    VBOXCONFIG_INIT_DATA& operator=(const VBOXCONFIG_INIT_DATA&) = delete;

private:
    APP_INIT_DATA saved_;
};

// Writes the disk image into the slot, configures `vm` as the job
// "ganto_0123456789abcdef" with every device and runs its discovery of
// VirtualBox. Returns the result of VBOX_VM::initialize.
[[nodiscard]] int configure_sim_job(const VBOX_SIM_ENV& env, VBOX_VM& vm);

// VBoxManage `args` for the test itself: untraced, errors not reported.
std::string sim_query(VBOX_VM& vm, const std::string& args);
