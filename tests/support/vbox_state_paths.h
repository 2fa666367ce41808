// Bringing a VBOX_VM into a state for a test by the paths the wrapper itself
// takes there, so that tests never set the controller's state directly.
#ifndef TESTS_SUPPORT_VBOX_STATE_PATHS_H
#define TESTS_SUPPORT_VBOX_STATE_PATHS_H

#include "vmcradle/vbox.h"

// The host ports a restarted wrapper finds in its checkpoint: read with
// read_checkpoint from a checkpoint file in a scratch directory, so that the
// test's own slot (and its checkpoint) stays as it was.
void restore_ports_from_checkpoint(VBOX_VM& vm, int pf_host_port, int remote_desktop_port);

#endif
