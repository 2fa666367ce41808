// Writers of the global preferences in their own element vocabulary, and
// field-by-field comparison.
#include "lib/prefs.h"

#include <cmath>
#include <string>

#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {

// The percentage that the reader turns back into exactly `fraction`.
double pct_for_fraction(double fraction) {
    double pct = fraction * 100;
    for (double candidate : {pct, std::nextafter(pct, -HUGE_VAL), std::nextafter(pct, HUGE_VAL)}) {
        if (candidate / 100 == fraction) return candidate;
    }
    return pct;
}

// Writes the elements whose mask bit is set; all of them without a mask.
class PREFS_WRITER {
public:
    PREFS_WRITER(MIOFILE& out, const GLOBAL_PREFS_MASK* mask) : out_(out), mask_(mask) {}

    bool wanted(bool GLOBAL_PREFS_MASK::*bit) const { return !mask_ || mask_->*bit; }
    void real(const char* name, double value, bool GLOBAL_PREFS_MASK::*bit) {
        if (wanted(bit)) write_real_element(out_, name, value);
    }
    void flag(const char* name, bool value, bool GLOBAL_PREFS_MASK::*bit) {
        if (wanted(bit)) write_bool_element(out_, name, value);
    }
    void integer(const char* name, int value, bool GLOBAL_PREFS_MASK::*bit) {
        if (wanted(bit)) write_int_element(out_, name, value);
    }
    // Elements without a mask bit are written only when writing everything.
    bool everything() const { return !mask_; }

private:
    MIOFILE& out_;
    const GLOBAL_PREFS_MASK* mask_;
};

using M = GLOBAL_PREFS_MASK;

void write_activity(PREFS_WRITER& w, const GLOBAL_PREFS& p) {
    w.real("battery_charge_min_pct", p.battery_charge_min_pct, &M::battery_charge_min_pct);
    w.real("battery_max_temperature", p.battery_max_temperature, &M::battery_max_temperature);
    w.flag("run_on_batteries", p.run_on_batteries, &M::run_on_batteries);
    w.flag("run_if_user_active", p.run_if_user_active, &M::run_if_user_active);
    w.flag("run_gpu_if_user_active", p.run_gpu_if_user_active, &M::run_gpu_if_user_active);
    w.real("idle_time_to_run", p.idle_time_to_run, &M::idle_time_to_run);
    w.real("suspend_if_no_recent_input", p.suspend_if_no_recent_input,
           &M::suspend_if_no_recent_input);
    w.real("suspend_cpu_usage", p.suspend_cpu_usage, &M::suspend_cpu_usage);
    w.real("start_hour", p.cpu_times.start_hour, &M::start_hour);
    w.real("end_hour", p.cpu_times.end_hour, &M::end_hour);
    w.real("net_start_hour", p.net_times.start_hour, &M::net_start_hour);
    w.real("net_end_hour", p.net_times.end_hour, &M::net_end_hour);
}

void write_limits(PREFS_WRITER& w, const GLOBAL_PREFS& p) {
    w.flag("leave_apps_in_memory", p.leave_apps_in_memory, &M::leave_apps_in_memory);
    w.flag("confirm_before_connecting", p.confirm_before_connecting,
           &M::confirm_before_connecting);
    w.flag("hangup_if_dialed", p.hangup_if_dialed, &M::hangup_if_dialed);
    w.flag("dont_verify_images", p.dont_verify_images, &M::dont_verify_images);
    w.real("work_buf_min_days", p.work_buf_min_days, &M::work_buf_min_days);
    w.real("work_buf_additional_days", p.work_buf_additional_days, &M::work_buf_additional_days);
    w.real("max_ncpus_pct", p.max_ncpus_pct, &M::max_ncpus_pct);
    w.integer("max_cpus", p.max_cpus, &M::max_cpus);
    w.real("disk_interval", p.disk_interval, &M::disk_interval);
    w.real("cpu_scheduling_period_minutes", p.cpu_scheduling_period_minutes,
           &M::cpu_scheduling_period_minutes);
    w.real("disk_max_used_gb", p.disk_max_used_gb, &M::disk_max_used_gb);
    w.real("disk_max_used_pct", p.disk_max_used_pct, &M::disk_max_used_pct);
    w.real("disk_min_free_gb", p.disk_min_free_gb, &M::disk_min_free_gb);
    w.real("vm_max_used_pct", pct_for_fraction(p.vm_max_used_frac), &M::vm_max_used_pct);
    w.real("ram_max_used_busy_pct", pct_for_fraction(p.ram_max_used_busy_frac),
           &M::ram_max_used_busy_pct);
    w.real("ram_max_used_idle_pct", pct_for_fraction(p.ram_max_used_idle_frac),
           &M::ram_max_used_idle_pct);
    w.real("max_bytes_sec_up", p.max_bytes_sec_up, &M::max_bytes_sec_up);
    w.real("max_bytes_sec_down", p.max_bytes_sec_down, &M::max_bytes_sec_down);
    w.real("cpu_usage_limit", p.cpu_usage_limit, &M::cpu_usage_limit);
    w.real("daily_xfer_limit_mb", p.daily_xfer_limit_mb, &M::daily_xfer_limit_mb);
    w.integer("daily_xfer_period_days", p.daily_xfer_period_days, &M::daily_xfer_period_days);
    w.flag("network_wifi_only", p.network_wifi_only, &M::network_wifi_only);
}

void write_prefs(MIOFILE& out, const GLOBAL_PREFS& p, const GLOBAL_PREFS_MASK* mask) {
    PREFS_WRITER w(out, mask);
    out.printf("<global_preferences>\n");
    if (w.everything()) {
        write_text_element(out, "source_project", p.source_project);
        write_text_element(out, "source_scheduler", p.source_scheduler);
        write_real_element(out, "mod_time", p.mod_time);
    }
    write_activity(w, p);
    if (w.everything()) p.write_day_prefs(out);
    write_limits(w, p);
    if (w.everything()) write_bool_element(out, "host_specific", p.host_specific);
    out.printf("</global_preferences>\n");
}

}  // namespace

void GLOBAL_PREFS::write(MIOFILE& out) const {
    write_prefs(out, *this, nullptr);
}

void GLOBAL_PREFS::write_subset(MIOFILE& out, const GLOBAL_PREFS_MASK& mask) const {
    write_prefs(out, *this, &mask);
}

void GLOBAL_PREFS::write_day_prefs(MIOFILE& out) const {
    for (int day = 0; day < 7; day++) {
        const TIME_SPAN& cpu = cpu_times.week.days[day];
        const TIME_SPAN& net = net_times.week.days[day];
        if (!cpu.present && !net.present) continue;
        out.printf("<day_prefs>\n");
        write_int_element(out, "day_of_week", day);
        if (cpu.present) {
            write_real_element(out, "start_hour", cpu.start_hour);
            write_real_element(out, "end_hour", cpu.end_hour);
        }
        if (net.present) {
            write_real_element(out, "net_start_hour", net.start_hour);
            write_real_element(out, "net_end_hour", net.end_hour);
        }
        out.printf("</day_prefs>\n");
    }
}

