// VBOX_JOB_CONFIG: the job's configuration (job description, command line
// and the names derived from them), filled by the supervisor before the
// machine is touched and read by the controller; PORT_FORWARD: one
// port-forwarding rule.
#ifndef VMCRADLE_VBOX_JOB_CONFIG_H
#define VMCRADLE_VBOX_JOB_CONFIG_H

#include <string>
#include <vector>

class XML_PARSER;

struct PORT_FORWARD {
    int host_port = 0;
    int guest_port = 0;
    bool is_remote = false;
};

struct VBOX_JOB_CONFIG {
    // Derived names.
    std::string job_vm_name;
    std::string vm_description;
    std::string cpu_count;
    std::string disk_image_name;
    std::string iso_image_name;
    std::string cache_disk_name;
    std::string floppy_image_name;

    // Job description.
    std::string memory_size_mb;
    std::string os_name;
    std::string vm_disk_controller_type = "ide";
    std::string vm_disk_controller_model = "PIIX4";
    double job_duration = 0;
    double minimum_checkpoint_interval = 600;
    std::string fraction_done_filename;
    bool enable_cern_dataformat = false;
    bool enable_network = false;
    bool enable_shared_directory = false;
    bool enable_floppyio = false;
    bool enable_cache_disk = false;
    bool enable_isocontextualization = false;
    bool enable_remotedesktop = false;
    int pf_guest_port = 0;
    // As written in the job description, and never used: the host port in
    // use is the machine's (VBOX_VM::ports()), from the checkpoint or chosen
    // at creation.
    int pf_host_port = 0;
    std::vector<PORT_FORWARD> port_forwards;
    std::vector<std::string> copy_to_shared;
    std::vector<std::string> trickle_trigger_files;
    std::string completion_trigger_file;

    // Command line and init data.
    bool headless = true;
    bool register_only = false;

    // Reads one <port_forward> element (after its opening tag) into
    // `port_forwards`.
    int parse_port_forward(XML_PARSER& xp);
};

#endif
