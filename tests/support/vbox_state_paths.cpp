// A VBOX_VM brought into a state the way the wrapper brings it there.
#include "tests/support/vbox_state_paths.h"

#include <string>

#include "tests/support/temp_dir.h"
#include "vmcradle/checkpoint.h"

void restore_ports_from_checkpoint(VBOX_VM& vm, int pf_host_port, int remote_desktop_port) {
    TEMP_DIR scratch("vmcradle-checkpoint");
    SCOPED_CURRENT_DIR inside(scratch.path());
    scratch.write(CHECKPOINT_FILE, "0.000000 0.000000 " + std::to_string(pf_host_port) + " " +
                                       std::to_string(remote_desktop_port) + "\n");
    double elapsed = 0, cpu = 0;
    read_checkpoint(elapsed, cpu, vm);
}
