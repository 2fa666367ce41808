// Writer of the init data document and field-by-field comparison of init
// data records.
#include "api/app_init_data.h"

#include <cstring>
#include <string>

#include "lib/record_diff.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

constexpr int FWRITE_FAILED = -105;
constexpr const char* PP_OPEN = "<project_preferences>";
constexpr const char* PP_CLOSE = "</project_preferences>\n";

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The reader keeps the whole element, its tags included, and copies the
// content line by line up to the line of the closing tag. Writing the
// content straight after the start tag, with the closing tag on a line of
// its own, therefore reads back as exactly the text held.
void write_project_preferences(FILE* out, const std::string& text) {
    std::string content = text;
    if (starts_with(content, std::string(PP_OPEN) + "\n")) content.erase(0, std::strlen(PP_OPEN) + 1);
    if (ends_with(content, PP_CLOSE)) content.resize(content.size() - std::strlen(PP_CLOSE));
    if (!content.empty() && content.back() != '\n') content += '\n';
    std::fprintf(out, "%s%s%s", PP_OPEN, content.c_str(), PP_CLOSE);
}

void write_text(FILE* out, const char* name, const char* value, bool always = false) {
    if (!always && !value[0]) return;
    std::string escaped;
    xml_escape(value, escaped);
    std::fprintf(out, "<%s>%s</%s>\n", name, escaped.c_str(), name);
}

void write_identity(FILE* out, const APP_INIT_DATA& a) {
    std::fprintf(out,
                 "<major_version>%d</major_version>\n"
                 "<minor_version>%d</minor_version>\n"
                 "<release>%d</release>\n"
                 "<app_version>%d</app_version>\n"
                 "<userid>%d</userid>\n"
                 "<teamid>%d</teamid>\n"
                 "<hostid>%d</hostid>\n",
                 a.major_version, a.minor_version, a.release, a.app_version,
                 a.userid, a.teamid, a.hostid);
    write_text(out, "app_name", a.app_name);
    write_text(out, "symstore", a.symstore);
    write_text(out, "acct_mgr_url", a.acct_mgr_url);
    if (a.project_preferences && !a.project_preferences->empty()) {
        write_project_preferences(out, *a.project_preferences);
    }
    write_text(out, "team_name", a.team_name);
    write_text(out, "user_name", a.user_name);
    write_text(out, "project_dir", a.project_dir);
    write_text(out, "ganto_dir", a.ganto_dir);
    write_text(out, "authenticator", a.authenticator);
    write_text(out, "wu_name", a.wu_name);
    write_text(out, "result_name", a.result_name);
}

void write_job_figures(FILE* out, const APP_INIT_DATA& a) {
    std::fprintf(out,
                 "<shm_key>%d</shm_key>\n"
                 "<slot>%d</slot>\n"
                 "<client_pid>%d</client_pid>\n"
                 "<wu_cpu_time>%f</wu_cpu_time>\n"
                 "<starting_elapsed_time>%f</starting_elapsed_time>\n"
                 "<using_sandbox>%d</using_sandbox>\n"
                 "<vm_extensions_disabled>%d</vm_extensions_disabled>"
                 "<user_total_credit>%f</user_total_credit>\n"
                 "<user_expavg_credit>%f</user_expavg_credit>\n"
                 "<host_total_credit>%f</host_total_credit>\n"
                 "<host_expavg_credit>%f</host_expavg_credit>\n"
                 "<resource_share_fraction>%f</resource_share_fraction>\n"
                 "<checkpoint_period>%f</checkpoint_period>\n"
                 "<fraction_done_start>%f</fraction_done_start>\n"
                 "<fraction_done_end>%f</fraction_done_end>\n",
                 a.shm_key, a.slot, a.client_pid, a.wu_cpu_time, a.starting_elapsed_time,
                 a.using_sandbox ? 1 : 0, a.vm_extensions_disabled ? 1 : 0,
                 a.user_total_credit, a.user_expavg_credit, a.host_total_credit,
                 a.host_expavg_credit, a.resource_share_fraction, a.checkpoint_period,
                 a.fraction_done_start, a.fraction_done_end);
    write_text(out, "gpu_type", a.gpu_type, true);
    std::fprintf(out,
                 "<gpu_device_num>%d</gpu_device_num>\n"
                 "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
                 "<gpu_usage>%f</gpu_usage>\n"
                 "<ncpus>%f</ncpus>\n"
                 "<rsc_fpops_est>%f</rsc_fpops_est>\n"
                 "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
                 "<rsc_memory_bound>%f</rsc_memory_bound>\n"
                 "<rsc_disk_bound>%f</rsc_disk_bound>\n"
                 "<computation_deadline>%f</computation_deadline>\n"
                 "<vbox_window>%d</vbox_window>\n",
                 a.gpu_device_num, a.gpu_opencl_dev_index, a.gpu_usage, a.ncpus,
                 a.rsc_fpops_est, a.rsc_fpops_bound, a.rsc_memory_bound, a.rsc_disk_bound,
                 a.computation_deadline, a.vbox_window ? 1 : 0);
}

}  // namespace

int write_init_data_file(FILE* out, const APP_INIT_DATA& a) {
    std::fprintf(out, "<app_init_data>\n");
    write_identity(out, a);
    write_job_figures(out, a);
    MIOFILE mf;
    mf.init_file(out);
    a.host_info.write(mf, true, true);
    // A document without proxy settings reads as cleared ones; written out,
    // they would come back with the ports the reader gives absent elements.
    if (!(a.proxy_info == PROXY_INFO())) a.proxy_info.write(mf);
    a.global_prefs.write(mf);
    std::fprintf(out, "</app_init_data>\n");
    return std::ferror(out) ? FWRITE_FAILED : 0;
}

void diff_fields(const APP_INIT_DATA& a, const APP_INIT_DATA& b, RECORD_DIFF& d) {
    d.field("major_version", a.major_version, b.major_version);
    d.field("minor_version", a.minor_version, b.minor_version);
    d.field("release", a.release, b.release);
    d.field("app_version", a.app_version, b.app_version);
    d.text("app_name", a.app_name, b.app_name);
    d.text("symstore", a.symstore, b.symstore);
    d.text("acct_mgr_url", a.acct_mgr_url, b.acct_mgr_url);
    if (a.project_preferences != b.project_preferences) d.text("project_preferences", "a", "b");
    d.field("userid", a.userid, b.userid);
    d.field("teamid", a.teamid, b.teamid);
    d.field("hostid", a.hostid, b.hostid);
    d.text("user_name", a.user_name, b.user_name);
    d.text("team_name", a.team_name, b.team_name);
    d.text("project_dir", a.project_dir, b.project_dir);
    d.text("ganto_dir", a.ganto_dir, b.ganto_dir);
    d.text("wu_name", a.wu_name, b.wu_name);
    d.text("result_name", a.result_name, b.result_name);
    d.text("authenticator", a.authenticator, b.authenticator);
    d.field("slot", a.slot, b.slot);
    d.field("client_pid", a.client_pid, b.client_pid);
    d.field("user_total_credit", a.user_total_credit, b.user_total_credit);
    d.field("user_expavg_credit", a.user_expavg_credit, b.user_expavg_credit);
    d.field("host_total_credit", a.host_total_credit, b.host_total_credit);
    d.field("host_expavg_credit", a.host_expavg_credit, b.host_expavg_credit);
    d.field("resource_share_fraction", a.resource_share_fraction, b.resource_share_fraction);
    {
        RECORD_DIFF::SCOPE scope(d, "host_info");
        diff_fields(a.host_info, b.host_info, d);
    }
    {
        RECORD_DIFF::SCOPE scope(d, "proxy_info");
        diff_fields(a.proxy_info, b.proxy_info, d);
    }
    {
        RECORD_DIFF::SCOPE scope(d, "global_prefs");
        diff_fields(a.global_prefs, b.global_prefs, d);
    }
    d.field("starting_elapsed_time", a.starting_elapsed_time, b.starting_elapsed_time);
    d.field("using_sandbox", a.using_sandbox, b.using_sandbox);
    d.field("vm_extensions_disabled", a.vm_extensions_disabled, b.vm_extensions_disabled);
    d.field("rsc_fpops_est", a.rsc_fpops_est, b.rsc_fpops_est);
    d.field("rsc_fpops_bound", a.rsc_fpops_bound, b.rsc_fpops_bound);
    d.field("rsc_memory_bound", a.rsc_memory_bound, b.rsc_memory_bound);
    d.field("rsc_disk_bound", a.rsc_disk_bound, b.rsc_disk_bound);
    d.field("computation_deadline", a.computation_deadline, b.computation_deadline);
    d.field("fraction_done_start", a.fraction_done_start, b.fraction_done_start);
    d.field("fraction_done_end", a.fraction_done_end, b.fraction_done_end);
    d.text("gpu_type", a.gpu_type, b.gpu_type);
    d.field("gpu_device_num", a.gpu_device_num, b.gpu_device_num);
    d.field("gpu_opencl_dev_index", a.gpu_opencl_dev_index, b.gpu_opencl_dev_index);
    d.field("gpu_usage", a.gpu_usage, b.gpu_usage);
    d.field("ncpus", a.ncpus, b.ncpus);
    d.field("vbox_window", a.vbox_window, b.vbox_window);
    d.field("checkpoint_period", a.checkpoint_period, b.checkpoint_period);
    d.field("shm_key", a.shm_key, b.shm_key);
    d.field("wu_cpu_time", a.wu_cpu_time, b.wu_cpu_time);
}

bool operator==(const APP_INIT_DATA& a, const APP_INIT_DATA& b) {
    RECORD_DIFF d;
    diff_fields(a, b, d);
    return d.empty();
}
