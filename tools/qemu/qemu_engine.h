// The QEMU machine engine: real machines behind the stand-in's command layer.
#ifndef TOOLS_QEMU_QEMU_ENGINE_H
#define TOOLS_QEMU_QEMU_ENGINE_H

#include "tools/vboxsim/machine_engine.h"

namespace vboxqemu {

const vboxsim::MACHINE_ENGINE& qemu_engine();

// The qemu-img format name of a disk image, from its file name.
std::string image_format(const std::string& path);

}  // namespace vboxqemu

#endif
