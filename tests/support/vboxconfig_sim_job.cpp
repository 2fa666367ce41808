// A small job for tests against the VirtualBox stand-in.
#include "tests/support/vboxconfig_sim_job.h"

#include <sys/stat.h>

int configure_sim_job(const VBOX_SIM_ENV& env, VBOX_JOB_CONFIG& config, VBOX_VM& vm) {
    env.write("vm_image.vdi", std::string(4096, '\0'));
    ::mkdir(env.slot_file("shared").c_str(), 0755);
    config.job_vm_name = "ganto_0123456789abcdef";
    config.vm_description = "vboxconfig";
    config.cpu_count = "2";
    config.memory_size_mb = "256";
    config.os_name = "Linux26";
    config.disk_image_name = "vm_image.vdi";
    config.enable_floppyio = true;
    config.floppy_image_name = "vm_floppy_5.img";
    config.enable_network = true;
    config.pf_guest_port = 80;
    config.port_forwards.push_back(PORT_FORWARD{5901, 5900, true});
    config.enable_remotedesktop = true;
    config.enable_shared_directory = true;
    return vm.initialize();
}

int create_sim_job(const VBOX_SIM_ENV& env, VBOX_JOB_CONFIG& config, VBOX_VM& vm) {
    int retval = configure_sim_job(env, config, vm);
    return retval ? retval : vm.create_vm();
}

std::string sim_query(VBOX_VM& vm, const std::string& args) {
    std::string command = args;
    std::string output;
    (void)vm.vbm_popen(command, output, vbm_poll("test query"));
    // The command's status is dropped above, so a test sees a failed query only through the text
    // returned here.
    return output;
}
