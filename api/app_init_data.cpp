// The init data record, its reader, and the process-wide copy `aid`.
// Log lines here never carry a value of the document: it holds the user's
// authenticator and proxy passwords.
#include "api/app_init_data.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/ganto_api.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/record_xml_fields.h"
#include "lib/stream_line.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

constexpr int FOPEN_FAILED = -108;
constexpr int NULL_POINTER = -116;
constexpr int XML_SYNTAX_ERROR = -112;
constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr double STANDALONE_CHECKPOINT_PERIOD = 300;

// Serialises replacing `aid` against copying it.
std::mutex aid_mutex;

bool parse_text_fields(XML_PARSER& xp, APP_INIT_DATA& a) {
    return parse_text_field(xp, "app_name", a.app_name) ||
           parse_text_field(xp, "symstore", a.symstore) ||
           parse_text_field(xp, "acct_mgr_url", a.acct_mgr_url);
}

bool parse_identity(XML_PARSER& xp, APP_INIT_DATA& a) {
    return xp.parse_int("userid", a.userid) ||
           xp.parse_int("teamid", a.teamid) ||
           xp.parse_int("hostid", a.hostid) ||
           parse_text_field(xp, "user_name", a.user_name) ||
           parse_text_field(xp, "team_name", a.team_name) ||
           parse_text_field(xp, "project_dir", a.project_dir) ||
           parse_text_field(xp, "ganto_dir", a.ganto_dir) ||
           parse_text_field(xp, "authenticator", a.authenticator) ||
           parse_text_field(xp, "wu_name", a.wu_name) ||
           parse_text_field(xp, "result_name", a.result_name) ||
           xp.parse_int("shm_key", a.shm_key) ||
           xp.parse_int("slot", a.slot) ||
           xp.parse_int("client_pid", a.client_pid);
}

bool parse_job_figures(XML_PARSER& xp, APP_INIT_DATA& a) {
    return xp.parse_double("user_total_credit", a.user_total_credit) ||
           xp.parse_double("user_expavg_credit", a.user_expavg_credit) ||
           xp.parse_double("host_total_credit", a.host_total_credit) ||
           xp.parse_double("host_expavg_credit", a.host_expavg_credit) ||
           xp.parse_double("resource_share_fraction", a.resource_share_fraction) ||
           xp.parse_double("rsc_fpops_est", a.rsc_fpops_est) ||
           xp.parse_double("rsc_fpops_bound", a.rsc_fpops_bound) ||
           xp.parse_double("rsc_memory_bound", a.rsc_memory_bound) ||
           xp.parse_double("rsc_disk_bound", a.rsc_disk_bound) ||
           xp.parse_double("computation_deadline", a.computation_deadline) ||
           xp.parse_double("wu_cpu_time", a.wu_cpu_time) ||
           xp.parse_double("starting_elapsed_time", a.starting_elapsed_time) ||
           xp.parse_bool("using_sandbox", a.using_sandbox) ||
           xp.parse_bool("vm_extensions_disabled", a.vm_extensions_disabled) ||
           xp.parse_double("checkpoint_period", a.checkpoint_period);
}

bool parse_resources(XML_PARSER& xp, APP_INIT_DATA& a) {
    return parse_text_field(xp, "gpu_type", a.gpu_type) ||
           xp.parse_int("gpu_device_num", a.gpu_device_num) ||
           xp.parse_int("gpu_opencl_dev_index", a.gpu_opencl_dev_index) ||
           xp.parse_double("gpu_usage", a.gpu_usage) ||
           xp.parse_double("ncpus", a.ncpus) ||
           xp.parse_double("fraction_done_start", a.fraction_done_start) ||
           xp.parse_double("fraction_done_end", a.fraction_done_end) ||
           xp.parse_bool("vbox_window", a.vbox_window);
}

bool parse_scalar(XML_PARSER& xp, APP_INIT_DATA& a) {
    return xp.parse_int("major_version", a.major_version) ||
           xp.parse_int("minor_version", a.minor_version) ||
           xp.parse_int("release", a.release) ||
           xp.parse_int("app_version", a.app_version) ||
           parse_text_fields(xp, a) || parse_identity(xp, a) ||
           parse_job_figures(xp, a) || parse_resources(xp, a);
}

int read_project_preferences(FILE* in, APP_INIT_DATA& a) {
    char* text = nullptr;
    int retval = dup_element(in, "project_preferences", &text);
    if (retval) return retval;
    a.project_preferences = std::string(text);
    std::free(text);
    return 0;
}

// Nested records; `handled` tells whether the tag was one of them.
int parse_nested(XML_PARSER& xp, FILE* in, APP_INIT_DATA& a, bool& handled) {
    handled = true;
    const char* tag = xp.current_item;
    if (std::strcmp(tag, "project_preferences") == 0) return read_project_preferences(in, a);
    if (std::strcmp(tag, "global_preferences") == 0) {
        GLOBAL_PREFS_MASK mask;
        bool found_venue = false;
        return a.global_prefs.parse(xp, "", found_venue, mask);
    }
    if (std::strcmp(tag, "host_info") == 0) {
        (void)a.host_info.parse(xp, false);
        return 0;
    }
    if (std::strcmp(tag, "proxy_info") == 0) {
        (void)a.proxy_info.parse(xp);
        return 0;
    }
    handled = false;
    return 0;
}

// Stray text may be the remains of a broken credential element, so only its
// length is shown.
void report_stray_text(const char* text) {
    std::fprintf(stderr, "unexpected text in init_data.xml: [%zu characters not shown]\n",
                 std::strlen(text));
}

// Where reading stopped, by line and element name only (never a value):
// "init_data.xml, line 12, after <slot>: the file ends before </app_init_data>".
void report_stop(FILE* in, const std::string& last_tag, const char* why) {
    std::string after = last_tag.empty() ? "" : ", after <" + last_tag + ">";
    std::fprintf(stderr, "%s, line %d%s: %s\n", INIT_DATA_FILE, stream_line_number(in),
                 after.c_str(), why);
}

}  // namespace

APP_INIT_DATA aid;

APP_INIT_DATA::APP_INIT_DATA() {
    clear();
}

void APP_INIT_DATA::clear() {
    major_version = minor_version = release = app_version = 0;
    app_name[0] = symstore[0] = acct_mgr_url[0] = '\0';
    project_preferences.reset();
    userid = teamid = hostid = 0;
    user_name[0] = team_name[0] = project_dir[0] = ganto_dir[0] = '\0';
    wu_name[0] = result_name[0] = authenticator[0] = '\0';
    slot = client_pid = 0;
    user_total_credit = user_expavg_credit = host_total_credit = host_expavg_credit = 0;
    resource_share_fraction = 0;
    // Nested records are emptied completely, so that nothing of an earlier
    // document survives a re-read.
    host_info.clear_host_info();
    host_info.coprocs.clear();
    for (OPENCL_CPU_PROP& prop : host_info.opencl_cpu_prop) prop.clear();
    proxy_info.clear();
    global_prefs = GLOBAL_PREFS();
    starting_elapsed_time = 0;
    using_sandbox = vm_extensions_disabled = false;
    rsc_fpops_est = rsc_fpops_bound = rsc_memory_bound = rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = fraction_done_end = 0;
    gpu_type[0] = '\0';
    gpu_device_num = gpu_opencl_dev_index = -1;
    gpu_usage = ncpus = 0;
    vbox_window = false;
    checkpoint_period = 0;
    shm_key = 0;
    wu_cpu_time = 0;
}

void APP_INIT_DATA::copy(const APP_INIT_DATA& other) {
    *this = other;
}

int parse_init_data_file(FILE* in, APP_INIT_DATA& a) {
    MIOFILE mf;
    mf.init_file(in);
    XML_PARSER xp(&mf);
    if (!xp.parse_start("app_init_data")) {
        std::fprintf(stderr, "no start tag in app init data\n");
        report_stop(in, "", "the document does not begin with <app_init_data>");
        return XML_SYNTAX_ERROR;
    }
    std::string last_tag = "app_init_data";
    a.clear();
    a.fraction_done_start = 0;
    a.fraction_done_end = 1;
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) {
            report_stray_text(xp.current_item);
            continue;
        }
        if (std::strcmp(xp.current_item, "/app_init_data") == 0) return 0;
        last_tag = xp.current_item;
        bool handled = false;
        int retval = parse_nested(xp, in, a, handled);
        if (retval) {
            report_stop(in, last_tag, "the element cannot be read");
            return retval;
        }
        if (handled || parse_scalar(xp, a)) continue;
        xp.skip_unexpected(xp.current_item, false, "parse_init_data_file");
    }
    std::fprintf(stderr, "parse_init_data_file: no end tag\n");
    report_stop(in, last_tag,
                std::feof(in) ? "the file ends before </app_init_data>"
                              : "an item is too long to read (over 4095 characters)");
    return XML_SYNTAX_ERROR;
}

int ganto_parse_init_data_file() {
    // Read into a fresh record and replace `aid` in one step, so that a copy
    // taken meanwhile sees either the old or the new data.
    auto fresh = std::make_unique<APP_INIT_DATA>();
    fresh->checkpoint_period = STANDALONE_CHECKPOINT_PERIOD;
    char prefix[256];
    int retval = FOPEN_FAILED;
    SCOPED_FILE file;
    if (ganto_file_exists(INIT_DATA_FILE)) file.reset(ganto_fopen(INIT_DATA_FILE, "r"));
    if (!file) {
        std::fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                     ganto_msg_prefix(prefix, sizeof prefix));
    } else {
        retval = parse_init_data_file(file.get(), *fresh);
        if (retval) {
            std::fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                         ganto_msg_prefix(prefix, sizeof prefix));
        }
    }
    std::lock_guard<std::mutex> lock(aid_mutex);
    aid = *fresh;
    return retval;
}

int ganto_get_init_data_p(APP_INIT_DATA* out) {
    if (!out) return NULL_POINTER;
    std::lock_guard<std::mutex> lock(aid_mutex);
    *out = aid;
    return 0;
}

int ganto_get_init_data(APP_INIT_DATA& out) {
    return ganto_get_init_data_p(&out);
}
