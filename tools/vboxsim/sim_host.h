// Facts about the real host that the stand-in reports as VirtualBox would:
// processors, memory and the kernel.
#ifndef TOOLS_VBOXSIM_SIM_HOST_H
#define TOOLS_VBOXSIM_SIM_HOST_H

#include <string>

namespace vboxsim {

struct HOST_FACTS {
    int processors = 1;
    int processors_online = 1;
    int cores = 1;
    int speed_mhz = 0;  // 0 when unknown
    std::string cpu_description;
    bool hw_virtualization = false;
    long long memory_mb = 0;
    long long memory_available_mb = 0;
    std::string os_release;  // uname -r
    std::string os_version;  // uname -v
};

HOST_FACTS read_host_facts();

}  // namespace vboxsim

#endif
