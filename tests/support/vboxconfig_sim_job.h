// A small job with network, port forwarding, floppy channel, remote desktop
// and shared directory, set up against the VirtualBox stand-in; and the
// untraced VBoxManage query tests against the stand-in check it with.
#pragma once

#include <string>

#include "tests/support/vbox_sim_env.h"
#include "vmcradle/vbox.h"

// Writes the disk image into the slot, configures `vm` as the job
// "ganto_0123456789abcdef" with every device and runs its discovery of
// VirtualBox. Returns the result of VBOX_VM::initialize.
[[nodiscard]] int configure_sim_job(const VBOX_SIM_ENV& env, VBOX_VM& vm);

// VBoxManage `args` for the test itself: untraced, errors not reported.
std::string sim_query(VBOX_VM& vm, const std::string& args);
