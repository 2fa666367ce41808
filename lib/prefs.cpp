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

// The rules of global_prefs_fields.def: each may adjust a value read, and
// refuses it by returning false.
const auto as_given = [](auto&) { return true; };
const auto at_least_zero = [](auto& value) {
    if (value < 0) value = 0;
    return true;
};
const auto within_percent = [](double& pct) {
    pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
    return true;
};
const auto none_means_an_hour = [](double& minutes) {
    if (minutes < 0.0001) minutes = 60;
    return true;
};
// A percentage of 0 means no limit, i.e. everything.
const auto none_means_all = [](double& pct) {
    if (pct == 0) pct = 100;
    return true;
};
const auto refuse_unless_limit = [](double& pct) { return pct > 0 && pct <= 100; };
const auto refuse_negative = [](auto& value) { return value >= 0; };

// Reads the element `name` into `field` through `rule`, and marks it given
// when the rule keeps it. True when the element was the one named.
template <typename T, typename RULE>
bool read_value(XML_PARSER& xp, const char* name, T& field, bool& given, RULE rule) {
    T value{};
    if (!parse_field(xp, name, value)) return false;
    if (rule(value)) {
        field = value;
        given = true;
    }
    return true;
}

// The same for a percentage held as a fraction.
template <typename RULE>
bool read_fraction(XML_PARSER& xp, const char* name, double& fraction, bool& given, RULE rule) {
    double pct = 0;
    bool kept = false;
    if (!read_value(xp, name, pct, kept, rule)) return false;
    if (kept) {
        fraction = pct / 100;
        given = true;
    }
    return true;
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
    cpu_times.clear();
    net_times.clear();
#define GLOBAL_PREF(type, element, field, default_value, rule) field = default_value;
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF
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
        if (parse_pref_element(xp, mask)) continue;
        if (parse_unmasked_element(xp)) continue;
        xp.skip_unexpected(tag.c_str(), false, "GLOBAL_PREFS::parse_override");
    }
    return ERR_XML_PARSE;
}

bool GLOBAL_PREFS::parse_pref_element(XML_PARSER& xp, GLOBAL_PREFS_MASK& mask) {
#define GLOBAL_PREF(type, element, field, default_value, rule) \
    if (read_##type(xp, #element, field, mask.element, rule)) return true;
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF
    return false;
}

// What a document gives besides the preferences: where it comes from, when
// it was made, the per-day schedules and whether it is the host's own.
bool GLOBAL_PREFS::parse_unmasked_element(XML_PARSER& xp) {
    if (parse_text_field(xp, "source_project", source_project)) return true;
    if (parse_text_field(xp, "source_scheduler", source_scheduler)) return true;
    if (xp.parse_double("mod_time", mod_time)) {
        double now = dtime();
        if (mod_time > now) mod_time = now;
        return true;
    }
    if (xp.parse_bool("host_specific", host_specific)) return true;
    if (std::strcmp(xp.current_item, "day_prefs") != 0) return false;
    // A day's schedule that cannot be used is dropped; reading goes on.
    (void)parse_day(xp);
    return true;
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
