// Bringing a VBOX_VM into a state for a test by the paths the wrapper itself
// takes there, so that tests never set the controller's state directly. The
// commands a setup runs are forgotten, by the fake runner and by the slot's
// trace and replay files, so that a test sees only its own.
#ifndef TESTS_SUPPORT_VBOX_STATE_PATHS_H
#define TESTS_SUPPORT_VBOX_STATE_PATHS_H

#include <string>

#include "tests/support/vbox_fake_runner.h"
#include "vmcradle/vbox.h"

// The guest-additions image the tests' VirtualBox lists.
inline constexpr char TEST_GUEST_ADDITIONS_ISO[] = "/usr/share/virtualbox/VBoxGuestAdditions.iso";

// Runs the discovery of VirtualBox (initialize) of `vm`, whose commands go to
// `runner`, which answers
// that VirtualBox `version` is installed with the guest-additions image
// `additions`. The commands it ran are forgotten: by the runner, and by the
// command logs of the slot (the current directory). The result of initialize.
[[nodiscard]] int discover_virtualbox(VBOX_VM& vm, VBOX_FAKE_RUNNER& runner,
                                      const std::string& version,
                                      const std::string& additions = TEST_GUEST_ADDITIONS_ISO);

// Names `vm` after its job's machine, config.job_vm_name, as a run names it
// that finds the machine registered and is asked only to register it (the
// register-only path of run()). `vm` must use `runner`, which is made to
// answer that the machine is registered.
void name_registered_machine(VBOX_VM& vm, VBOX_JOB_CONFIG& config, VBOX_FAKE_RUNNER& runner);
// The same against whatever VirtualBox `vm` runs (the stand-in, say), where
// the machine must be registered already.
void name_registered_machine(VBOX_VM& vm, VBOX_JOB_CONFIG& config);

// One state query of `vm` (which must use `runner`) answered, as VBoxManage
// answers it, with the machine state `state` ("running", "paused", ...): a
// poll that reports nothing. Its commands are forgotten.
void poll_into_state(VBOX_VM& vm, VBOX_FAKE_RUNNER& runner, const std::string& state);

// The machine's process id as start() learns it: the line "Process ID:" with
// `pid` appended to the machine's log in the slot, read by get_vm_process_id.
void learn_process_id(VBOX_VM& vm, int pid);

// The host ports a restarted wrapper finds in its checkpoint: read with
// read_checkpoint from a checkpoint file in a scratch directory, so that the
// test's own slot (and its checkpoint) stays as it was.
void restore_ports_from_checkpoint(VBOX_VM& vm, int pf_host_port, int remote_desktop_port);

#endif
