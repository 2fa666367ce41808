// A small job for tests against the VirtualBox stand-in.
#include "tests/support/vboxconfig_sim_job.h"

#include <sys/stat.h>

int configure_sim_job(const VBOX_SIM_ENV& env, VBOX_VM& vm) {
    env.write("vm_image.vdi", std::string(4096, '\0'));
    ::mkdir(env.slot_file("shared").c_str(), 0755);
    vm.job_vm_name = "ganto_0123456789abcdef";
    vm.vm_description = "vboxconfig";
    vm.cpu_count = "2";
    vm.memory_size_mb = "256";
    vm.os_name = "Linux26";
    vm.disk_image_name = "vm_image.vdi";
    vm.enable_floppyio = true;
    vm.floppy_image_name = "vm_floppy_5.img";
    vm.enable_network = true;
    vm.pf_guest_port = 80;
    vm.port_forwards.push_back(PORT_FORWARD{5901, 5900, true});
    vm.enable_remotedesktop = true;
    vm.enable_shared_directory = true;
    return vm.initialize();
}

int create_sim_job(const VBOX_SIM_ENV& env, VBOX_VM& vm) {
    int retval = configure_sim_job(env, vm);
    return retval ? retval : vm.create_vm();
}

std::string sim_query(VBOX_VM& vm, const std::string& args) {
    std::string command = args;
    std::string output;
    (void)vm.vbm_popen(command, output, vbm_poll("test query"));
    return output;
}
