// Writers of the global preferences in their own element vocabulary.
#include <cmath>

#include "lib/prefs.h"
#include "lib/record_xml_fields.h"
#include "lib/xml_parser.h"

namespace {

// The percentage that the reader turns back into exactly `fraction`.
double pct_for_fraction(double fraction) {
    // Multiplying and then dividing by 100 can each round, so the neighbouring doubles are tried
    // too. For 0.07 the product is 7.000000000000001, which divides back to 0.07 and is kept at
    // once.
    double pct = fraction * 100;
    for (double candidate : {pct, std::nextafter(pct, -HUGE_VAL), std::nextafter(pct, HUGE_VAL)}) {
        if (candidate / 100 == fraction) return candidate;
    }
    return pct;
}

// The list's type column selects write_value or write_fraction by token pasting, as the reader
// selects read_value or read_fraction; a new type needs both halves.
template <typename T>
void write_value(MIOFILE& out, const char* name, T value) {
    write_field(out, name, value);
}

void write_fraction(MIOFILE& out, const char* name, double fraction) {
    write_real_element(out, name, pct_for_fraction(fraction));
}

// The preferences whose mask bit is set, with everything else the record
// holds; without a mask, all of them.
void write_prefs(MIOFILE& out, const GLOBAL_PREFS& p, const GLOBAL_PREFS_MASK* mask) {
    const bool everything = !mask;
    out.printf("<global_preferences>\n");
    // A masked write leaves out the sources, mod_time, the day schedules and host_specific, none
    // of which is a masked preference.
    if (everything) {
        write_text_element(out, "source_project", p.source_project);
        write_text_element(out, "source_scheduler", p.source_scheduler);
        write_real_element(out, "mod_time", p.mod_time);
    }
#define GLOBAL_PREFS_DAY_PREFS \
    if (everything) p.write_day_prefs(out);
// mask is null exactly when everything is true, so the short circuit keeps it from being
// dereferenced.
#define GLOBAL_PREF(type, element, field, default_value, rule) \
    if (everything || mask->element) write_##type(out, #element, p.field);
#include "lib/global_prefs_fields.def"
#undef GLOBAL_PREF
    if (everything) write_bool_element(out, "host_specific", p.host_specific);
    out.printf("</global_preferences>\n");
}

}  // namespace

void GLOBAL_PREFS::write(MIOFILE& out) const { write_prefs(out, *this, nullptr); }

void GLOBAL_PREFS::write_subset(MIOFILE& out, const GLOBAL_PREFS_MASK& mask) const {
    write_prefs(out, *this, &mask);
}

void GLOBAL_PREFS::write_day_prefs(MIOFILE& out) const {
    for (int day = 0; day < 7; day++) {
        const TIME_SPAN& cpu = cpu_times.week.days[day];
        const TIME_SPAN& net = net_times.week.days[day];
        // The reader marks a span as given as soon as one of its hours appears, so absent spans
        // must write no hours. A Sunday with only network hours 22 to 6 gives day_of_week 0,
        // net_start_hour 22 and net_end_hour 6.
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
