// Global preferences: defaults, the reader with its range rules, venue
// selection and per-day schedules, and the preferences file reader.
#include "lib/prefs.h"

#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/record_xml_fields.h"
#include "lib/time_util.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

// Reads a real element and marks it given.
bool take(XML_PARSER& xp, const char* name, double& field, bool& given) {
    if (!xp.parse_double(name, field)) return false;
    given = true;
    return true;
}

bool take(XML_PARSER& xp, const char* name, bool& field, bool& given) {
    if (!xp.parse_bool(name, field)) return false;
    given = true;
    return true;
}

double at_least_zero(double value) {
    return value < 0 ? 0 : value;
}

// A percentage of 0 means no limit, i.e. everything.
double fraction_of_pct(double pct) {
    return (pct == 0 ? 100 : pct) / 100;
}

// Only a start tag opens a venue; a closing or empty venue tag opens nothing.
bool opens_venue(const char* tag) {
    size_t length = std::strlen(tag);
    return std::strstr(tag, "venue") && tag[0] != '/' && tag[length - 1] != '/';
}

}  // namespace

GLOBAL_PREFS::GLOBAL_PREFS() {
    cpu_times.clear();
    net_times.clear();
    defaults();
    mod_time = 0;
    source_project[0] = '\0';
    source_scheduler[0] = '\0';
    host_specific = false;
}

void GLOBAL_PREFS::defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_times.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_times.clear();
    network_wifi_only = false;
    ram_max_used_busy_frac = 0.5;
    ram_max_used_idle_frac = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = false;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_used_frac = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
}

// A preferences document gives these as flags, so an absent one means off.
void GLOBAL_PREFS::reset_flags_absent() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

int GLOBAL_PREFS::parse(XML_PARSER& xp, const char* venue, bool& found_venue,
                        GLOBAL_PREFS_MASK& mask) {
    defaults();
    source_project[0] = '\0';
    source_scheduler[0] = '\0';
    mod_time = 0;
    host_specific = false;
    reset_flags_absent();
    return parse_override(xp, venue, found_venue, mask);
}

int GLOBAL_PREFS::parse_override(XML_PARSER& xp, const char* venue, bool& found_venue,
                                 GLOBAL_PREFS_MASK& mask) {
    found_venue = false;
    mask.clear();
    bool in_venue = false;
    bool in_chosen_venue = false;
    char attrs[256];
    while (!xp.read_tag(attrs, sizeof attrs)) {
        if (!xp.item_is_tag) continue;
        const std::string tag = xp.current_item;
        if (tag == "global_preferences") continue;
        if (tag == "/global_preferences") return 0;
        if (in_venue) {
            if (tag == "/venue") {
                if (in_chosen_venue) return 0;
                in_venue = false;
                continue;
            }
            if (!in_chosen_venue) continue;
        } else if (opens_venue(tag.c_str())) {
            in_venue = true;
            char name[256];
            parse_attr(attrs, "name", name, sizeof name);
            if (std::strcmp(name, venue) == 0) {
                // The chosen venue replaces whatever came before it.
                in_chosen_venue = true;
                defaults();
                reset_flags_absent();
                mask.clear();
                found_venue = true;
            }
            continue;
        }
        if (parse_time_element(xp, mask)) continue;
        if (parse_pref_element(xp, mask)) continue;
        if (parse_limit_element(xp, mask)) continue;
        xp.skip_unexpected(tag.c_str(), false, "GLOBAL_PREFS::parse_override");
    }
    return ERR_XML_PARSE;
}

// Sources, battery and activity rules, the hours of the day.
bool GLOBAL_PREFS::parse_time_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
    if (parse_text_field(xp, "source_project", source_project)) return true;
    if (parse_text_field(xp, "source_scheduler", source_scheduler)) return true;
    if (xp.parse_double("mod_time", mod_time)) {
        double now = dtime();
        if (mod_time > now) mod_time = now;
        return true;
    }
    return take(xp, "battery_charge_min_pct", battery_charge_min_pct, mask.battery_charge_min_pct) ||
           take(xp, "battery_max_temperature", battery_max_temperature, mask.battery_max_temperature) ||
           take(xp, "run_on_batteries", run_on_batteries, mask.run_on_batteries) ||
           take(xp, "run_if_user_active", run_if_user_active, mask.run_if_user_active) ||
           take(xp, "run_gpu_if_user_active", run_gpu_if_user_active, mask.run_gpu_if_user_active) ||
           take(xp, "idle_time_to_run", idle_time_to_run, mask.idle_time_to_run) ||
           take(xp, "suspend_if_no_recent_input", suspend_if_no_recent_input,
                mask.suspend_if_no_recent_input) ||
           take(xp, "suspend_cpu_usage", suspend_cpu_usage, mask.suspend_cpu_usage) ||
           take(xp, "start_hour", cpu_times.start_hour, mask.start_hour) ||
           take(xp, "end_hour", cpu_times.end_hour, mask.end_hour) ||
           take(xp, "net_start_hour", net_times.start_hour, mask.net_start_hour) ||
           take(xp, "net_end_hour", net_times.end_hour, mask.net_end_hour) ||
           parse_day_element(xp);
}

// A day's schedule that cannot be used is dropped; reading goes on.
bool GLOBAL_PREFS::parse_day_element(XML_PARSER& xp) {
    if (std::strcmp(xp.current_item, "day_prefs") != 0) return false;
    (void)parse_day(xp);
    return true;
}

// Connection flags, work buffer, processor, disk and memory limits.
bool GLOBAL_PREFS::parse_pref_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
    if (take(xp, "leave_apps_in_memory", leave_apps_in_memory, mask.leave_apps_in_memory) ||
        take(xp, "confirm_before_connecting", confirm_before_connecting,
             mask.confirm_before_connecting) ||
        take(xp, "hangup_if_dialed", hangup_if_dialed, mask.hangup_if_dialed) ||
        take(xp, "dont_verify_images", dont_verify_images, mask.dont_verify_images)) {
        return true;
    }
    if (take(xp, "work_buf_min_days", work_buf_min_days, mask.work_buf_min_days)) {
        work_buf_min_days = at_least_zero(work_buf_min_days);
        return true;
    }
    if (take(xp, "work_buf_additional_days", work_buf_additional_days,
             mask.work_buf_additional_days)) {
        work_buf_additional_days = at_least_zero(work_buf_additional_days);
        return true;
    }
    if (take(xp, "max_ncpus_pct", max_ncpus_pct, mask.max_ncpus_pct)) {
        max_ncpus_pct = at_least_zero(max_ncpus_pct);
        if (max_ncpus_pct > 100) max_ncpus_pct = 100;
        return true;
    }
    if (xp.parse_int("max_cpus", max_cpus)) {
        if (max_cpus < 0) max_cpus = 0;
        mask.max_cpus = true;
        return true;
    }
    if (take(xp, "disk_interval", disk_interval, mask.disk_interval)) {
        disk_interval = at_least_zero(disk_interval);
        return true;
    }
    if (take(xp, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes,
             mask.cpu_scheduling_period_minutes)) {
        if (cpu_scheduling_period_minutes < 0.0001) cpu_scheduling_period_minutes = 60;
        return true;
    }
    if (take(xp, "disk_max_used_gb", disk_max_used_gb, mask.disk_max_used_gb) ||
        take(xp, "disk_max_used_pct", disk_max_used_pct, mask.disk_max_used_pct) ||
        take(xp, "disk_min_free_gb", disk_min_free_gb, mask.disk_min_free_gb)) {
        return true;
    }
    double pct = 0;
    if (take(xp, "vm_max_used_pct", pct, mask.vm_max_used_pct)) {
        vm_max_used_frac = pct / 100;
        return true;
    }
    if (take(xp, "ram_max_used_busy_pct", pct, mask.ram_max_used_busy_pct)) {
        ram_max_used_busy_frac = fraction_of_pct(pct);
        return true;
    }
    if (take(xp, "ram_max_used_idle_pct", pct, mask.ram_max_used_idle_pct)) {
        ram_max_used_idle_frac = fraction_of_pct(pct);
        return true;
    }
    return false;
}

// Bandwidth, CPU and transfer limits, and the last two flags.
bool GLOBAL_PREFS::parse_limit_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
    if (take(xp, "max_bytes_sec_up", max_bytes_sec_up, mask.max_bytes_sec_up)) {
        max_bytes_sec_up = at_least_zero(max_bytes_sec_up);
        return true;
    }
    if (take(xp, "max_bytes_sec_down", max_bytes_sec_down, mask.max_bytes_sec_down)) {
        max_bytes_sec_down = at_least_zero(max_bytes_sec_down);
        return true;
    }
    double value = 0;
    if (xp.parse_double("cpu_usage_limit", value)) {
        if (value > 0 && value <= 100) {
            cpu_usage_limit = value;
            mask.cpu_usage_limit = true;
        }
        return true;
    }
    if (xp.parse_double("daily_xfer_limit_mb", value)) {
        if (value >= 0) {
            daily_xfer_limit_mb = value;
            mask.daily_xfer_limit_mb = true;
        }
        return true;
    }
    int days = 0;
    if (xp.parse_int("daily_xfer_period_days", days)) {
        if (days >= 0) {
            daily_xfer_period_days = days;
            mask.daily_xfer_period_days = true;
        }
        return true;
    }
    return take(xp, "network_wifi_only", network_wifi_only, mask.network_wifi_only) ||
           xp.parse_bool("host_specific", host_specific);
}

int GLOBAL_PREFS::parse_day(XML_PARSER& xp) {
    int day = -1;
    TIME_SPAN cpu{true, 0, 0};
    TIME_SPAN net{true, 0, 0};
    bool cpu_given = false;
    bool net_given = false;
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) continue;
        const std::string tag = xp.current_item;
        if (tag == "/day_prefs") {
            if (day < 0 || day > 6) return ERR_XML_PARSE;
            if (cpu_given) cpu_times.week.days[day] = cpu;
            if (net_given) net_times.week.days[day] = net;
            return 0;
        }
        if (xp.parse_int("day_of_week", day)) continue;
        if (xp.parse_double("start_hour", cpu.start_hour) ||
            xp.parse_double("end_hour", cpu.end_hour)) {
            cpu_given = true;
            continue;
        }
        if (xp.parse_double("net_start_hour", net.start_hour) ||
            xp.parse_double("net_end_hour", net.end_hour)) {
            net_given = true;
            continue;
        }
        xp.skip_unexpected(tag.c_str(), true, "GLOBAL_PREFS::parse_day");
    }
    return ERR_XML_PARSE;
}

int GLOBAL_PREFS::parse_file(const char* path, const char* venue, bool& found_venue) {
    SCOPED_FILE file(ganto_fopen(path, "r"));
    if (!file) return ERR_FOPEN;
    MIOFILE in;
    in.init_file(file.get());
    XML_PARSER xp(&in);
    GLOBAL_PREFS_MASK mask;
    return parse(xp, venue, found_venue, mask);
}
