// The user's computing preferences (global preferences), the mask of those a
// document actually gave, the daily time spans, and their reader with venue
// selection and per-day schedules.
#ifndef LIB_PREFS_H
#define LIB_PREFS_H

class MIOFILE;
class XML_PARSER;

// An hour range of the day. Equal ends, or 0 to 24, allow every hour; 24 to
// 0 allows none; start > end wraps past midnight.
struct TIME_SPAN {
    bool present;
    double start_hour;  // 0 to 24
    double end_hour;    // 0 to 24

    // Whether `hour` (0 to 24) lies outside the allowed range.
    bool suspended(double hour) const;
};

// Per-day spans, 0 = Sunday.
struct WEEK_PREFS {
    TIME_SPAN days[7];
};

// The everyday span, and per-day spans that replace it on their day.
struct TIME_PREFS : public TIME_SPAN {
    WEEK_PREFS week;

    void clear();
    // Whether the local time `t` (seconds since the epoch) is outside the
    // allowed hours.
    bool suspended(double t) const;
    // The same for a day of the week (0 = Sunday) and an hour of that day.
    bool suspended_at(int day_of_week, double hour) const;
};

// Which preferences a document gave, by element name.
struct GLOBAL_PREFS_MASK {
#define GLOBAL_PREF(type, element, field, default_value, rule) bool element;
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF

    GLOBAL_PREFS_MASK() { clear(); }
    void clear();
    void set_all();
    // Whether any preference was given.
    bool are_prefs_set() const;
    // Whether any of the preferences of a basic settings screen was given:
    // the computing and network hours, the CPU limit, the idle and battery
    // rules and the disk limit.
    bool are_simple_prefs_set() const;
};

struct GLOBAL_PREFS {
    double mod_time;  // seconds since the epoch
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    TIME_PREFS cpu_times;
    double cpu_usage_limit;  // percent
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;  // seconds
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;  // minutes
    bool leave_apps_in_memory;
    double max_bytes_sec_down;  // 0 = no limit
    double max_bytes_sec_up;    // 0 = no limit
    int max_cpus;
    double max_ncpus_pct;
    TIME_PREFS net_times;
    bool network_wifi_only;
    double ram_max_used_busy_frac;
    double ram_max_used_idle_frac;
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;           // percent
    double suspend_if_no_recent_input;  // minutes
    double vm_max_used_frac;
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;

    GLOBAL_PREFS();
    // Every preference to its default; mod_time, the two source texts and
    // host_specific are left alone.
    void defaults();

    // Called after the "global_preferences" start tag: resets the record and
    // reads up to the element's end, or up to the end of the venue named
    // `venue` when there is one. 0, or ERR_XML_PARSE when the input ends first.
    [[nodiscard]] int parse(XML_PARSER& xp, const char* venue, bool& found_venue,
                            GLOBAL_PREFS_MASK& mask);
    // The same without the reset: the values read override the current ones.
    [[nodiscard]] int parse_override(XML_PARSER& xp, const char* venue, bool& found_venue,
                                     GLOBAL_PREFS_MASK& mask);
    // One "day_prefs" element: 0; ERR_XML_PARSE for a day outside 0 to 6 (nothing
    // stored) or when the input ends first.
    [[nodiscard]] int parse_day(XML_PARSER& xp);
    // Reads a preferences file: 0, ERR_FOPEN when it cannot be opened, ERR_XML_PARSE.
    [[nodiscard]] int parse_file(const char* path, const char* venue, bool& found_venue);

    // Writes a "global_preferences" element with every preference, which
    // reads back into an equal record.
    void write(MIOFILE& out) const;
    // Writes the "day_prefs" elements of the days that have a span.
    void write_day_prefs(MIOFILE& out) const;
    // Writes a "global_preferences" element with the preferences set in
    // `mask` only.
    void write_subset(MIOFILE& out, const GLOBAL_PREFS_MASK& mask) const;

private:
    void reset_flags_absent();
    bool parse_pref_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask);
    bool parse_unmasked_element(XML_PARSER& xp);
};

#endif
