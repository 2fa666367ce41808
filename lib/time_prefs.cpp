// Daily time spans of the preferences and the mask of given preferences.
#include <ctime>

#include "lib/prefs.h"

namespace {

using MASK_BIT = bool GLOBAL_PREFS_MASK::*;

// Built from the field list, so clear(), set_all() and are_prefs_set() cover a new field as soon
// as it is listed there.
constexpr MASK_BIT ALL_BITS[] = {
#define GLOBAL_PREF(type, element, field, default_value, rule) &GLOBAL_PREFS_MASK::element,
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF
};

// Picked by hand: a new field counts as simple only once it is named here.
constexpr MASK_BIT SIMPLE_BITS[] = {
    &GLOBAL_PREFS_MASK::start_hour,
    &GLOBAL_PREFS_MASK::end_hour,
    &GLOBAL_PREFS_MASK::net_start_hour,
    &GLOBAL_PREFS_MASK::net_end_hour,
    &GLOBAL_PREFS_MASK::cpu_usage_limit,
    &GLOBAL_PREFS_MASK::idle_time_to_run,
    &GLOBAL_PREFS_MASK::run_if_user_active,
    &GLOBAL_PREFS_MASK::run_on_batteries,
    &GLOBAL_PREFS_MASK::suspend_if_no_recent_input,
    &GLOBAL_PREFS_MASK::disk_max_used_gb,
};

}  // namespace

bool TIME_SPAN::suspended(double hour) const {
    // Equal hours mean no restriction, so a cleared span never suspends.
    if (start_hour == end_hour) return false;
    if (start_hour == 0 && end_hour == 24) return false;
    if (start_hour == 24 && end_hour == 0) return true;
    if (start_hour < end_hour) return !(hour >= start_hour && hour < end_hour);
    // The span runs past midnight: from 22 to 6, hour 23 passes the first test and hour 3 the
    // second, while hour 12 fails both and is suspended.
    return !(hour >= start_hour || hour < end_hour);
}

void TIME_PREFS::clear() {
    present = false;
    start_hour = 0;
    end_hour = 0;
    for (TIME_SPAN& day : week.days) day = TIME_SPAN{false, 0, 0};
}

bool TIME_PREFS::suspended_at(int day_of_week, double hour) const {
    // A day's own span replaces the general one; with equal hours it lifts the restriction for
    // that day.
    if (day_of_week >= 0 && day_of_week < 7 && week.days[day_of_week].present) {
        return week.days[day_of_week].suspended(hour);
    }
    return TIME_SPAN::suspended(hour);
}

bool TIME_PREFS::suspended(double t) const {
    time_t seconds = static_cast<time_t>(t);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return false;
    // 13:30:36 gives 13 + 0.5 + 0.01 = 13.51. The weekday is that of the moment itself, so hours
    // after midnight fall under the new day's entry.
    double hour = local.tm_hour + local.tm_min / 60.0 + local.tm_sec / 3600.0;
    return suspended_at(local.tm_wday, hour);
}

void GLOBAL_PREFS_MASK::clear() {
    for (MASK_BIT bit : ALL_BITS) this->*bit = false;
}

void GLOBAL_PREFS_MASK::set_all() {
    for (MASK_BIT bit : ALL_BITS) this->*bit = true;
}

bool GLOBAL_PREFS_MASK::are_prefs_set() const {
    for (MASK_BIT bit : ALL_BITS) {
        if (this->*bit) return true;
    }
    return false;
}

bool GLOBAL_PREFS_MASK::are_simple_prefs_set() const {
    for (MASK_BIT bit : SIMPLE_BITS) {
        if (this->*bit) return true;
    }
    return false;
}
