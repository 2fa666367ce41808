// VBoxManage stand-in: a simulated VirtualBox command-line manager with
// persistent machines, a machine process, a scripted guest and fault
// injection (tools/vboxsim/README.md).
#include "tools/vboxsim/machine_engine.h"

int main(int argc, char** argv) {
    return vboxsim::run_front_end(argc, argv, vboxsim::simulated_engine());
}
