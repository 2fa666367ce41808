// A small job with network, port forwarding, floppy channel, remote desktop
// and shared directory, set up against the VirtualBox stand-in; and the
// untraced VBoxManage query tests against the stand-in check it with.
#ifndef TESTS_SUPPORT_VBOXCONFIG_SIM_JOB_H
#define TESTS_SUPPORT_VBOXCONFIG_SIM_JOB_H

#include <gtest/gtest.h>

#include <string>

#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/vbox_sim_env.h"
#include "tests/support/vbox_test_fixture.h"
#include "vmcradle/vbox.h"

// Writes the disk image into the slot, configures `config` and `vm` as the job
// "ganto_0123456789abcdef" with every device and runs its discovery of
// VirtualBox. Returns the result of VBOX_VM::initialize.
[[nodiscard]] int configure_sim_job(const VBOX_SIM_ENV& env, VBOX_JOB_CONFIG& config, VBOX_VM& vm);

// configure_sim_job, then the creation of the machine: 0 or the first
// failure.
[[nodiscard]] int create_sim_job(const VBOX_SIM_ENV& env, VBOX_JOB_CONFIG& config, VBOX_VM& vm);

// VBoxManage `args` for the test itself: untraced, errors not reported.
std::string sim_query(VBOX_VM& vm, const std::string& args);

#ifdef VMCRADLE_SIM_DIR
// The job's machine in a private slot and VirtualBox home, on a fake clock,
// for a current client in slot 5.
class VboxConfigSimTest : public testing::Test, protected VBOX_SIM_MACHINE {
protected:
    CURRENT_CLIENT_INIT_DATA init_data{5};
};
#endif

#endif
