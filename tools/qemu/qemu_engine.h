// The QEMU machine engine: real machines behind the stand-in's command layer.
#ifndef VBOXQEMU_QEMU_ENGINE_H
#define VBOXQEMU_QEMU_ENGINE_H

#include "tools/vboxsim/machine_engine.h"

namespace vboxqemu {

const vboxsim::MachineEngine& qemu_engine();

// The qemu-img format name of a disk image, from its file name.
std::string image_format(const std::string& path);

}  // namespace vboxqemu

#endif
