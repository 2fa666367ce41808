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

// The member type of each kind of job description field
// (job_description_fields.def).
struct JOB_FIELD_TYPES {
    using text = std::string;
    using memory = std::string;
    using duration = double;
    using interval = double;
    using flag = bool;
    using port = int;
    using rules = std::vector<PORT_FORWARD>;
    using names = std::vector<std::string>;
    using name = std::string;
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
#define JOB_FIELD(kind, element, member, default_value) \
    JOB_FIELD_TYPES::kind member = default_value;
#include "vmcradle/job_description_fields.def"
#undef JOB_FIELD

    // Command line and init data.
    bool headless = true;
    bool register_only = false;

    // Reads one <port_forward> element (after its opening tag) into
    // `port_forwards`.
    int parse_port_forward(XML_PARSER& xp);
};

#endif
