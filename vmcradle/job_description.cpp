// Reading the job description "vbox_job.xml" into the job's
// configuration, and its port-forwarding rules.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/stream_line.h"
#include "lib/xml_parser.h"
#include "lib/xml_structure.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox_job_config.h"
#include "vmcradle/vmcradle.h"

namespace {

// A run of rules ends at the last TCP port, so that a wild nports can neither
// overflow a port number nor exhaust memory.
constexpr int MAX_PORT = 65535;

bool parse_text_field(XML_PARSER& xp, VBOX_JOB_CONFIG& config) {
    return xp.parse_string("vm_disk_controller_type", config.vm_disk_controller_type) ||
           xp.parse_string("vm_disk_controller_model", config.vm_disk_controller_model) ||
           xp.parse_string("os_name", config.os_name) ||
           xp.parse_string("memory_size_mb", config.memory_size_mb);
}

bool parse_flag_field(XML_PARSER& xp, VBOX_JOB_CONFIG& config) {
    return xp.parse_bool("enable_cern_dataformat", config.enable_cern_dataformat) ||
           xp.parse_bool("enable_network", config.enable_network) ||
           xp.parse_bool("enable_shared_directory", config.enable_shared_directory) ||
           xp.parse_bool("enable_floppyio", config.enable_floppyio) ||
           xp.parse_bool("enable_cache_disk", config.enable_cache_disk) ||
           xp.parse_bool("enable_isocontextualization", config.enable_isocontextualization) ||
           xp.parse_bool("enable_remotedesktop", config.enable_remotedesktop);
}

bool parse_file_name_field(XML_PARSER& xp, VBOX_JOB_CONFIG& config) {
    std::string name;
    if (xp.parse_string("copy_to_shared", name)) {
        config.copy_to_shared.push_back(name);
        return true;
    }
    if (xp.parse_string("trickle_trigger_file", name)) {
        config.trickle_trigger_files.push_back(name);
        return true;
    }
    if (xp.parse_string("completion_trigger_file", name)) {
        config.completion_trigger_file = name;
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
        vmcradle_log("parse_job_file(): %s is not a finite number (%f); ignored\n", name, parsed);
    }
    return true;
}

// Offers the current tag to every field of the job description, in order.
bool parse_job_field(XML_PARSER& xp, VBOX_JOB_CONFIG& config) {
    return parse_text_field(xp, config) ||
           parse_finite_field(xp, "job_duration", config.job_duration) ||
           parse_finite_field(xp, "minimum_checkpoint_interval",
                              config.minimum_checkpoint_interval) ||
           xp.parse_string("fraction_done_filename", config.fraction_done_filename) ||
           parse_flag_field(xp, config) || xp.parse_int("pf_guest_port", config.pf_guest_port) ||
           xp.parse_int("pf_host_port", config.pf_host_port) || parse_file_name_field(xp, config);
}

// The path as a person can find it: relative names are given with the
// directory they are relative to.
std::string absolute_path(const char* path) {
    if (path[0] == '/') return path;
    char cwd[1024];
    if (!getcwd(cwd, sizeof(cwd))) return path;
    return std::string(cwd) + "/" + path;
}

// Why a job description that was found cannot be opened.
std::string open_problem(const char* path, int open_errno) {
    std::string where = absolute_path(path);
    if (open_errno == ENOENT) {
        size_t slash = where.rfind('/');
        return "no job description " + where.substr(slash + 1) + " in " +
               where.substr(0, slash == 0 ? 1 : slash) +
               "; vmcradle runs in a job's slot directory";
    }
    return "can't open the job description " + where + ": " + strerror(open_errno);
}

// Where reading stopped and why, logged and kept for the caller:
// "/slot/vbox_job.xml, line 3, after <os_name>: the file ends before </vbox_job>".
void report_stop(const char* path, int line, const std::string& last_tag, const char* why,
                 std::string& problem) {
    problem = "can't parse the job description " + absolute_path(path) + ", line " +
              std::to_string(line) + (last_tag.empty() ? "" : ", after <" + last_tag + ">") + ": " +
              why;
    vmcradle_log("parse_job_file(): %s\n", problem.c_str());
}

// A document the reader went through, or stopped in at its end, may still
// not be well formed: "<memory_size_mb>256</memory_size>" would otherwise
// give a machine without its memory size, refused only once it exists.
bool refuse_malformed(const char* path, FILE* file, long start, std::string& problem) {
    XML_STRUCTURE_PROBLEM structure;
    if (!find_structure_problem(file, start, structure)) return false;
    report_stop(path, structure.line, "", structure.what.c_str(), problem);
    return true;
}

const char* stop_reason(FILE* file) {
    return feof(file) ? "the file ends before </vbox_job>"
                      : "an item is too long to read (over 4095 characters)";
}

}  // namespace

int parse_job_file(VBOX_JOB_CONFIG& config) {
    std::string problem;
    return parse_job_file(config, problem);
}

int parse_job_file(VBOX_JOB_CONFIG& config, std::string& problem) {
    char path[1024];
    if (ganto_resolve_filename("vbox_job.xml", path, sizeof(path)) != 0) path[0] = '\0';
    errno = 0;
    // A directory opens but reads nothing; it is named for what it is.
    SCOPED_FILE file(is_dir_follow_symlinks(path) ? nullptr : ganto_fopen(path, "r"));
    if (!file) {
        int open_errno = is_dir_follow_symlinks(path) ? EISDIR : errno ? errno : ENOENT;
        problem = open_problem(path[0] ? path : "vbox_job.xml", open_errno);
        vmcradle_log("can't open job file %s\n", path);
        return ERR_FOPEN;
    }
    const long start = ftell(file.get());
    MIOFILE mf;
    mf.init_file(file.get());
    XML_PARSER xp(&mf);
    if (!xp.parse_start("vbox_job")) {
        report_stop(path, stream_line_number(file.get()), "",
                    "the document does not begin with <vbox_job>", problem);
        return ERR_XML_PARSE;
    }
    std::string last_tag = "vbox_job";
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) {
            vmcradle_log("parse_job_file(): unexpected text %s\n", xp.current_item);
            continue;
        }
        if (!strcmp(xp.current_item, "/vbox_job")) {
            return refuse_malformed(path, file.get(), start, problem) ? ERR_XML_PARSE : 0;
        }
        last_tag = xp.current_item;
        if (parse_job_field(xp, config)) continue;
        if (!strcmp(xp.current_item, "port_forward")) {
            (void)config.parse_port_forward(xp);
            continue;
        }
        vmcradle_log("parse_job_file(): unexpected tag %s\n", xp.current_item);
    }
    const char* why = stop_reason(file.get());
    const int line = stream_line_number(file.get());
    if (!refuse_malformed(path, file.get(), start, problem))
        report_stop(path, line, last_tag, why, problem);
    return ERR_XML_PARSE;
}

int VBOX_JOB_CONFIG::parse_port_forward(XML_PARSER& xp) {
    PORT_FORWARD first;
    int nports = 1;
    for (;;) {
        if (xp.read_tag()) return ERR_XML_PARSE;
        if (!strcmp(xp.current_item, "/port_forward")) break;
        if (xp.parse_bool("is_remote", first.is_remote)) continue;
        if (xp.parse_int("host_port", first.host_port)) continue;
        if (xp.parse_int("guest_port", first.guest_port)) continue;
        if (xp.parse_int("nports", nports)) continue;
        fprintf(stderr, "parse_port_forward: unparsed %s\n", xp.current_item);
    }
    if (!first.host_port) {
        fprintf(stderr, "parse_port_forward: unspecified host port\n");
        return ERR_XML_PARSE;
    }
    if (!first.guest_port) {
        fprintf(stderr, "parse_port_forward: unspecified guest port\n");
        return ERR_XML_PARSE;
    }
    for (int i = 0; i < nports && i < MAX_PORT && first.host_port <= MAX_PORT - i &&
                    first.guest_port <= MAX_PORT - i;
         ++i) {
        port_forwards.push_back(
            PORT_FORWARD{first.host_port + i, first.guest_port + i, first.is_remote});
    }
    return 0;
}
