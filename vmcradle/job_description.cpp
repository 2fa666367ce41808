// Reading the job description "vbox_job.xml" into the machine's
// configuration, and its port-forwarding rules.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/xml_parser.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vmcradle.h"

namespace {

// A run of rules ends at the last TCP port, so that a wild nports can neither
// overflow a port number nor exhaust memory.
constexpr int MAX_PORT = 65535;

bool parse_text_field(XML_PARSER& xp, VBOX_VM& vm) {
    return xp.parse_string("vm_disk_controller_type", vm.vm_disk_controller_type) ||
           xp.parse_string("vm_disk_controller_model", vm.vm_disk_controller_model) ||
           xp.parse_string("os_name", vm.os_name) ||
           xp.parse_string("memory_size_mb", vm.memory_size_mb);
}

bool parse_flag_field(XML_PARSER& xp, VBOX_VM& vm) {
    return xp.parse_bool("enable_cern_dataformat", vm.enable_cern_dataformat) ||
           xp.parse_bool("enable_network", vm.enable_network) ||
           xp.parse_bool("enable_shared_directory", vm.enable_shared_directory) ||
           xp.parse_bool("enable_floppyio", vm.enable_floppyio) ||
           xp.parse_bool("enable_cache_disk", vm.enable_cache_disk) ||
           xp.parse_bool("enable_isocontextualization", vm.enable_isocontextualization) ||
           xp.parse_bool("enable_remotedesktop", vm.enable_remotedesktop);
}

bool parse_file_name_field(XML_PARSER& xp, VBOX_VM& vm) {
    std::string name;
    if (xp.parse_string("copy_to_shared", name)) {
        vm.copy_to_shared.push_back(name);
        return true;
    }
    if (xp.parse_string("trickle_trigger_file", name)) {
        vm.trickle_trigger_files.push_back(name);
        return true;
    }
    if (xp.parse_string("completion_trigger_file", name)) {
        vm.completion_trigger_file = name;
        return true;
    }
    return false;
}

// A real number that must be finite: "nan" or "inf" would end the job at
// once or never take a snapshot, so such a value is refused and the field
// keeps its value.
bool parse_finite_field(XML_PARSER& xp, const char* name, double& value) {
    double parsed = 0;
    if (!xp.parse_double(name, parsed)) return false;
    if (std::isfinite(parsed)) {
        value = parsed;
    } else {
        fprintf(stderr, "%s parse_job_file(): %s is not a finite number (%f); ignored\n",
                MSG_PREFIX().text, name, parsed);
    }
    return true;
}

// Offers the current tag to every field of the job description, in order.
bool parse_job_field(XML_PARSER& xp, VBOX_VM& vm) {
    return parse_text_field(xp, vm) ||
           parse_finite_field(xp, "job_duration", vm.job_duration) ||
           parse_finite_field(xp, "minimum_checkpoint_interval", vm.minimum_checkpoint_interval) ||
           xp.parse_string("fraction_done_filename", vm.fraction_done_filename) ||
           parse_flag_field(xp, vm) ||
           xp.parse_int("pf_guest_port", vm.pf_guest_port) ||
           xp.parse_int("pf_host_port", vm.pf_host_port) ||
           parse_file_name_field(xp, vm);
}

}  // namespace

int parse_job_file(VBOX_VM& vm) {
    char path[1024];
    if (ganto_resolve_filename("vbox_job.xml", path, sizeof(path)) != 0) path[0] = '\0';
    SCOPED_FILE file(ganto_fopen(path, "r"));
    if (!file) {
        fprintf(stderr, "%s can't open job file %s\n", MSG_PREFIX().text, path);
        return -108;
    }
    MIOFILE mf;
    mf.init_file(file.get());
    XML_PARSER xp(&mf);
    if (!xp.parse_start("vbox_job")) return -112;
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) {
            fprintf(stderr, "%s parse_job_file(): unexpected text %s\n", MSG_PREFIX().text,
                    xp.current_item);
            continue;
        }
        if (!strcmp(xp.current_item, "/vbox_job")) return 0;
        if (parse_job_field(xp, vm)) continue;
        if (!strcmp(xp.current_item, "port_forward")) {
            (void)vm.parse_port_forward(xp);
            continue;
        }
        fprintf(stderr, "%s parse_job_file(): unexpected tag %s\n", MSG_PREFIX().text,
                xp.current_item);
    }
    return -112;
}

int VBOX_VM::parse_port_forward(XML_PARSER& xp) {
    PORT_FORWARD first;
    int nports = 1;
    for (;;) {
        if (xp.read_tag()) return -112;
        if (!strcmp(xp.current_item, "/port_forward")) break;
        if (xp.parse_bool("is_remote", first.is_remote)) continue;
        if (xp.parse_int("host_port", first.host_port)) continue;
        if (xp.parse_int("guest_port", first.guest_port)) continue;
        if (xp.parse_int("nports", nports)) continue;
        fprintf(stderr, "parse_port_forward: unparsed %s\n", xp.current_item);
    }
    if (!first.host_port) {
        fprintf(stderr, "parse_port_forward: unspecified host port\n");
        return -112;
    }
    if (!first.guest_port) {
        fprintf(stderr, "parse_port_forward: unspecified guest port\n");
        return -112;
    }
    for (int i = 0; i < nports && i < MAX_PORT && first.host_port <= MAX_PORT - i &&
                    first.guest_port <= MAX_PORT - i;
         ++i) {
        port_forwards.push_back(PORT_FORWARD{first.host_port + i, first.guest_port + i,
                                             first.is_remote});
    }
    return 0;
}
