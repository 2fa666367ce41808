// VBoxManage on QEMU: the stand-in's command line, with each machine run
// as a real QEMU process (tools/qemu/README.md).
#include "tools/qemu/qemu_engine.h"

int main(int argc, char** argv) {
    return vboxsim::run_front_end(argc, argv, vboxqemu::qemu_engine());
}
