// Global preferences: defaults, range rules, venue selection, day schedules,
// time spans and the writer's round trip.
#include "lib/prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/error_numbers.h"
#include "lib/time_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/record_diff.h"
#include "tests/support/records_xml.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs global preferences through reading and writing, and checks the values, the masks and the
// place where the reader stops. Many tests hand an XML fragment to parse_prefs, which reads it
// into fresh records and returns them together. The writing helpers turn such records back into
// text, so that round trips can compare fields or bytes. Time spans and day schedules are also
// tested directly, without XML. The parser expects the opening global_preferences tag to have been
// consumed, so each test that calls it on a text reads that tag first.
struct PARSED_PREFS {
    int result = 0;
    bool found_venue = false;
    GLOBAL_PREFS prefs;
    // Tells which preferences the text set, which the values alone cannot show when a setting
    // equals its default; write_subset chooses its output by it.
    GLOBAL_PREFS_MASK mask;
    std::string next_item;  // what follows where the reader stopped
};

// Parses `body` inside a global_preferences element, followed by a marker.
PARSED_PREFS parse_prefs(const std::string& body, const char* venue = "") {
    PARSED_PREFS out;
    RECORDS_XML_TEXT text("<global_preferences>" + body + "</global_preferences><after/>");
    // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns a record.
    EXPECT_TRUE(text.read_start_tag("global_preferences"));
    out.result = out.prefs.parse(text.parser(), venue, out.found_venue, out.mask);
    // When the whole element was read this is the "<after/>" marker; anything else shows that the
    // reader stopped earlier.
    out.next_item = text.next_item();
    return out;
}

// Gives the text of a file under tests/fixtures/prefs. A file that cannot be opened yields an
// empty string and no error here, so the failure shows up in the caller's checks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VMCRADLE_SOURCE_DIR) + "/tests/fixtures/prefs/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses a whole global_preferences document.
PARSED_PREFS parse_document(const std::string& document, const char* venue) {
    PARSED_PREFS out;
    RECORDS_XML_TEXT text(document);
    EXPECT_TRUE(text.read_start_tag("global_preferences"));
    out.result = out.prefs.parse(text.parser(), venue, out.found_venue, out.mask);
    return out;
}

std::string written(const GLOBAL_PREFS& prefs) {
    return records_written_text([&](MIOFILE& out) { prefs.write(out); });
}

// Uses the mask that came from the same parse, so the output holds what that document set and not
// what was left at a default.
std::string written_subset(const PARSED_PREFS& parsed) {
    return records_written_text([&](MIOFILE& out) { parsed.prefs.write_subset(out, parsed.mask); });
}

TEST(GlobalPrefsDefaults, ConstructorHoldsTheDefaults) {
    GLOBAL_PREFS p;
    EXPECT_EQ(p.cpu_usage_limit, 100);
    EXPECT_EQ(p.max_bytes_sec_up, 0);
    EXPECT_EQ(p.max_bytes_sec_down, 0);
    EXPECT_EQ(p.daily_xfer_limit_mb, 0);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_TRUE(p.confirm_before_connecting);
    EXPECT_FALSE(p.network_wifi_only);
    // The record holds fractions while the XML elements hold percentages: 0.5 here corresponds to
    // 50 in ram_max_used_busy_pct.
    EXPECT_EQ(p.ram_max_used_busy_frac, 0.5);
    EXPECT_EQ(p.ram_max_used_idle_frac, 0.9);
    EXPECT_EQ(p.vm_max_used_frac, 0.75);
    EXPECT_EQ(p.disk_min_free_gb, 0.1);
    EXPECT_EQ(p.cpu_scheduling_period_minutes, 60);
    EXPECT_EQ(p.mod_time, 0);
    EXPECT_STREQ(p.source_project, "");
    EXPECT_FALSE(p.host_specific);
    // With no day marked present, the everyday span applies to the whole week.
    for (int day = 0; day < 7; day++) {
        EXPECT_FALSE(p.cpu_times.week.days[day].present) << day;
        EXPECT_FALSE(p.net_times.week.days[day].present) << day;
    }
    GLOBAL_PREFS_MASK mask;
    EXPECT_FALSE(mask.are_prefs_set());
}

// Out-of-range input ends in one of two ways. It may be ignored, leaving the default and an unset
// mask, as with a cpu_usage_limit of 150. Or it may be replaced by a usable value with the mask
// set: max_ncpus_pct 150 becomes 100, a negative rate becomes 0, and a scheduling period of 0
// becomes 60.
TEST(GlobalPrefsParse, AppliesTheRangeRules) {
    using GET = double (*)(const GLOBAL_PREFS&);
    using MASKED = bool (*)(const GLOBAL_PREFS_MASK&);
    // Each row brings its own accessors as lambdas without captures, which convert to plain
    // function pointers. Integer fields are cast to double so that one table serves them all.
    const struct {
        const char* element;
        GET get;
        double expected;
        MASKED masked;
        // False means that the element was read but its value refused, as if it had not been
        // given.
        bool expected_mask;
    } cases[] = {
        {"<cpu_usage_limit>0</cpu_usage_limit>",
         [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100,
         [](const GLOBAL_PREFS_MASK& m) { return m.cpu_usage_limit; }, false},
        {"<cpu_usage_limit>150</cpu_usage_limit>",
         [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100,
         [](const GLOBAL_PREFS_MASK& m) { return m.cpu_usage_limit; }, false},
        {"<cpu_usage_limit>50.5</cpu_usage_limit>",
         [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 50.5,
         [](const GLOBAL_PREFS_MASK& m) { return m.cpu_usage_limit; }, true},
        {"<cpu_usage_limit>100</cpu_usage_limit>",
         [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100,
         [](const GLOBAL_PREFS_MASK& m) { return m.cpu_usage_limit; }, true},
        {"<max_bytes_sec_up>-5</max_bytes_sec_up>",
         [](const GLOBAL_PREFS& p) { return p.max_bytes_sec_up; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.max_bytes_sec_up; }, true},
        {"<max_bytes_sec_down>-1</max_bytes_sec_down>",
         [](const GLOBAL_PREFS& p) { return p.max_bytes_sec_down; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.max_bytes_sec_down; }, true},
        {"<max_bytes_sec_down>4096</max_bytes_sec_down>",
         [](const GLOBAL_PREFS& p) { return p.max_bytes_sec_down; }, 4096,
         [](const GLOBAL_PREFS_MASK& m) { return m.max_bytes_sec_down; }, true},
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>",
         [](const GLOBAL_PREFS& p) { return p.ram_max_used_busy_frac; }, 1.0,
         [](const GLOBAL_PREFS_MASK& m) { return m.ram_max_used_busy_pct; }, true},
        {"<ram_max_used_busy_pct>50</ram_max_used_busy_pct>",
         [](const GLOBAL_PREFS& p) { return p.ram_max_used_busy_frac; }, 0.5,
         [](const GLOBAL_PREFS_MASK& m) { return m.ram_max_used_busy_pct; }, true},
        {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>",
         [](const GLOBAL_PREFS& p) { return p.ram_max_used_idle_frac; }, 1.0,
         [](const GLOBAL_PREFS_MASK& m) { return m.ram_max_used_idle_pct; }, true},
        {"<vm_max_used_pct>30</vm_max_used_pct>",
         [](const GLOBAL_PREFS& p) { return p.vm_max_used_frac; }, 0.3,
         [](const GLOBAL_PREFS_MASK& m) { return m.vm_max_used_pct; }, true},
        {"<max_ncpus_pct>150</max_ncpus_pct>",
         [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; }, 100,
         [](const GLOBAL_PREFS_MASK& m) { return m.max_ncpus_pct; }, true},
        {"<max_ncpus_pct>-3</max_ncpus_pct>", [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; },
         0, [](const GLOBAL_PREFS_MASK& m) { return m.max_ncpus_pct; }, true},
        {"<max_cpus>-2</max_cpus>", [](const GLOBAL_PREFS& p) { return double(p.max_cpus); }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.max_cpus; }, true},
        {"<work_buf_min_days>-1</work_buf_min_days>",
         [](const GLOBAL_PREFS& p) { return p.work_buf_min_days; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.work_buf_min_days; }, true},
        {"<work_buf_additional_days>-1</work_buf_additional_days>",
         [](const GLOBAL_PREFS& p) { return p.work_buf_additional_days; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.work_buf_additional_days; }, true},
        {"<disk_interval>-5</disk_interval>", [](const GLOBAL_PREFS& p) { return p.disk_interval; },
         0, [](const GLOBAL_PREFS_MASK& m) { return m.disk_interval; }, true},
        {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
         [](const GLOBAL_PREFS& p) { return p.cpu_scheduling_period_minutes; }, 60,
         [](const GLOBAL_PREFS_MASK& m) { return m.cpu_scheduling_period_minutes; }, true},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>",
         [](const GLOBAL_PREFS& p) { return p.daily_xfer_limit_mb; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.daily_xfer_limit_mb; }, false},
        {"<daily_xfer_limit_mb>0</daily_xfer_limit_mb>",
         [](const GLOBAL_PREFS& p) { return p.daily_xfer_limit_mb; }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.daily_xfer_limit_mb; }, true},
        {"<daily_xfer_period_days>-1</daily_xfer_period_days>",
         [](const GLOBAL_PREFS& p) { return double(p.daily_xfer_period_days); }, 0,
         [](const GLOBAL_PREFS_MASK& m) { return m.daily_xfer_period_days; }, false},
        {"<start_hour>7.5</start_hour>",
         [](const GLOBAL_PREFS& p) { return p.cpu_times.start_hour; }, 7.5,
         [](const GLOBAL_PREFS_MASK& m) { return m.start_hour; }, true},
        {"<net_end_hour>6</net_end_hour>",
         [](const GLOBAL_PREFS& p) { return p.net_times.end_hour; }, 6,
         [](const GLOBAL_PREFS_MASK& m) { return m.net_end_hour; }, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // Each row starts from fresh records, so a value set by one row cannot hide a failure in
        // the next.
        PARSED_PREFS r = parse_prefs(cases[i].element);
        EXPECT_EQ(r.result, 0) << "case " << i << ": " << cases[i].element;
        // Percentages are scaled to fractions, so 30 may differ from 0.3 in the last bits; the
        // comparison allows for such rounding.
        EXPECT_DOUBLE_EQ(cases[i].get(r.prefs), cases[i].expected)
            << "case " << i << ": " << cases[i].element;
        // The mask is what separates some rows: a daily_xfer_limit_mb of -1 and one of 0 both
        // leave the value 0, but only the 0 counts as set.
        EXPECT_EQ(cases[i].masked(r.mask), cases[i].expected_mask)
            << "case " << i << ": " << cases[i].element;
    }
}

// parse does not leave these flags at their constructor defaults. It first gives each the value
// that stands for an absent element, which is false for run_if_user_active although its default is
// true, and true for network_wifi_only although its default is false.
TEST(GlobalPrefsParse, FlagsReadAsAbsentUnlessGiven) {
    PARSED_PREFS none = parse_prefs("");
    EXPECT_FALSE(none.prefs.run_if_user_active);  // its default is true
    EXPECT_FALSE(none.prefs.confirm_before_connecting);
    EXPECT_TRUE(none.prefs.network_wifi_only);
    EXPECT_FALSE(none.prefs.run_gpu_if_user_active);
    // Values assumed for absent flags do not count as set, so an empty document leaves the whole
    // mask clear.
    EXPECT_FALSE(none.mask.are_prefs_set());

    // Covers three ways of giving a flag: an empty element, which means true, and an explicit 1 or
    // 0.
    PARSED_PREFS given = parse_prefs(
        "<run_if_user_active/><run_on_batteries>1</run_on_batteries><network_wifi_only>0</network_wifi_only>");
    EXPECT_TRUE(given.prefs.run_if_user_active);
    EXPECT_TRUE(given.prefs.run_on_batteries);
    EXPECT_FALSE(given.prefs.network_wifi_only);
    EXPECT_TRUE(given.mask.run_if_user_active);
    EXPECT_TRUE(given.mask.are_simple_prefs_set());
}

TEST(GlobalPrefsParse, FutureModificationTimeBecomesNow) {
    // Fixes the current time at 1700000000 for this test, so that "future" does not depend on when
    // it runs.
    FAKE_CLOCK clock(1.7e9);
    SCOPED_CLOCK use(clock);
    // One hour ahead of the clock, so it is cut back to the present; the earlier time on the next
    // line is kept unchanged.
    EXPECT_EQ(parse_prefs("<mod_time>1700003600</mod_time>").prefs.mod_time, 1.7e9);
    EXPECT_EQ(parse_prefs("<mod_time>1600000000</mod_time>").prefs.mod_time, 1.6e9);
}

TEST(GlobalPrefsParse, SelectsTheNamedVenue) {
    const std::string body =
        "<cpu_usage_limit>40</cpu_usage_limit>"
        "<venue name=\"work\"><cpu_usage_limit>20</cpu_usage_limit></venue>"
        "<venue name=\"home\"><max_bytes_sec_up>100</max_bytes_sec_up></venue>"
        "<max_bytes_sec_down>300</max_bytes_sec_down>";
    const struct {
        const char* venue;
        // Placed in front of the shared body, so that one row can add a nameless venue without a
        // second copy of the text.
        const char* body_prefix;
        bool found;
        double cpu_usage_limit;
        double max_bytes_sec_up;
        double max_bytes_sec_down;
        // Shows how far the reader got. For "home" it is the setting right after the venue, so the
        // 300 there is never read and the download rate stays 0.
        const char* next_item;
    } cases[] = {
        // Settings before the chosen venue are discarded; reading stops at its end.
        {"home", "", true, 100, 100, 0, "<max_bytes_sec_down>"},
        {"work", "", true, 20, 0, 0, "<venue>"},
        // Outside any named venue the general settings count.
        {"", "", false, 40, 0, 300, "<after/>"},
        // A venue without a name is the one chosen for "".
        {"", "<venue><cpu_usage_limit>60</cpu_usage_limit></venue>", true, 60, 0, 0,
         "<cpu_usage_limit>"},
        {"school", "", false, 40, 0, 300, "<after/>"},
    };
    // The row for "home" shows the reset: 40 is read first, the "work" venue is passed over, and
    // choosing "home" puts cpu_usage_limit back to its default of 100 before the upload rate is
    // read.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        PARSED_PREFS r = parse_prefs(cases[i].body_prefix + body, cases[i].venue);
        EXPECT_EQ(r.result, 0) << "case " << i;
        EXPECT_EQ(r.found_venue, cases[i].found) << "case " << i;
        EXPECT_EQ(r.prefs.cpu_usage_limit, cases[i].cpu_usage_limit) << "case " << i;
        EXPECT_EQ(r.prefs.max_bytes_sec_up, cases[i].max_bytes_sec_up) << "case " << i;
        EXPECT_EQ(r.prefs.max_bytes_sec_down, cases[i].max_bytes_sec_down) << "case " << i;
        EXPECT_EQ(r.next_item, cases[i].next_item) << "case " << i;
    }
}

TEST(GlobalPrefsParse, ChosenVenueForgetsTheMaskOfEarlierSettings) {
    PARSED_PREFS r = parse_prefs(
        "<cpu_usage_limit>40</cpu_usage_limit><venue name=\"home\"><idle_time_to_run>9</idle_time_to_run></venue>",
        "home");
    // The 40 was read and masked before the venue was reached; choosing the venue clears that mark
    // along with the value.
    EXPECT_FALSE(r.mask.cpu_usage_limit);
    EXPECT_TRUE(r.mask.idle_time_to_run);
    // The reset also applies the rule for absent flags again, so the result is false and not the
    // constructor's true.
    EXPECT_FALSE(r.prefs.run_if_user_active);
}

// A closing tag without an opening one is passed over: the setting before it is kept, the one
// after it is still read, and no venue counts as found.
TEST(GlobalPrefsParse, StrayVenueClosingTagOpensNoVenue) {
    PARSED_PREFS r =
        parse_prefs("<cpu_usage_limit>40</cpu_usage_limit></venue><max_cpus>3</max_cpus>");
    EXPECT_EQ(r.prefs.cpu_usage_limit, 40);
    EXPECT_EQ(r.prefs.max_cpus, 3);
    EXPECT_FALSE(r.found_venue);
}

// A day's span is marked present when at least one of its two hours is given, and the hour left
// out counts as 0. CPU and network spans are independent, so day 6 gets a network span from 2 to 0
// and no CPU span.
TEST(GlobalPrefsParse, ReadsDaySchedules) {
    const struct {
        const char* day_prefs;
        int day;  // -1: no day may be set
        bool cpu_present;
        double cpu_start, cpu_end;
        bool net_present;
        double net_start, net_end;
    } cases[] = {
        {"<day_of_week>1</day_of_week><start_hour>8</start_hour><end_hour>17</end_hour>", 1, true,
         8, 17, false, 0, 0},
        {"<day_of_week>6</day_of_week><net_start_hour>2</net_start_hour>", 6, false, 0, 0, true, 2,
         0},
        {"<day_of_week>0</day_of_week><end_hour>12</end_hour><net_end_hour>4</net_end_hour>", 0,
         true, 0, 12, true, 0, 4},
        {"<start_hour>8</start_hour><end_hour>17</end_hour>", -1, false, 0, 0, false, 0, 0},
        {"<day_of_week>7</day_of_week><start_hour>8</start_hour>", -1, false, 0, 0, false, 0, 0},
        {"<day_of_week>-1</day_of_week><start_hour>8</start_hour>", -1, false, 0, 0, false, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // A day that cannot be used is dropped and reading goes on.
        PARSED_PREFS r = parse_prefs(std::string("<day_prefs>") + cases[i].day_prefs +
                                     "</day_prefs><max_cpus>5</max_cpus>");
        EXPECT_EQ(r.result, 0) << "case " << i;
        EXPECT_EQ(r.prefs.max_cpus, 5) << "case " << i;
        // Looks at all seven days and not just the expected one, so that a span stored under the
        // wrong day is noticed.
        for (int day = 0; day < 7; day++) {
            const TIME_SPAN& cpu = r.prefs.cpu_times.week.days[day];
            const TIME_SPAN& net = r.prefs.net_times.week.days[day];
            // Never true for a row whose day is -1, so those rows require every day to stay unset.
            bool this_day = (day == cases[i].day);
            EXPECT_EQ(cpu.present, this_day && cases[i].cpu_present)
                << "case " << i << " day " << day;
            EXPECT_EQ(net.present, this_day && cases[i].net_present)
                << "case " << i << " day " << day;
            // The hours are compared only where a span should be present.
            if (this_day && cases[i].cpu_present) {
                EXPECT_EQ(cpu.start_hour, cases[i].cpu_start) << "case " << i;
                EXPECT_EQ(cpu.end_hour, cases[i].cpu_end) << "case " << i;
            }
            if (this_day && cases[i].net_present) {
                EXPECT_EQ(net.start_hour, cases[i].net_start) << "case " << i;
                EXPECT_EQ(net.end_hour, cases[i].net_end) << "case " << i;
            }
        }
        // The day's hours never leak into the everyday span.
        EXPECT_EQ(r.prefs.cpu_times.start_hour, 0) << "case " << i;
    }
}

// Inside day_prefs an unknown element is reported on stderr once, under its outer name, and
// skipped with its children; the start_hour after it still takes effect.
TEST(GlobalPrefsParse, DayPrefsReportsAndSkipsUnknownElements) {
    testing::internal::CaptureStderr();
    PARSED_PREFS r = parse_prefs(
        "<day_prefs><day_of_week>2</day_of_week><colour><x>1</x></colour><start_hour>9</start_hour></day_prefs>");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unrecognized XML tag '<colour>' in GLOBAL_PREFS::parse_day; skipping\n");
    EXPECT_TRUE(r.prefs.cpu_times.week.days[2].present);
    EXPECT_EQ(r.prefs.cpu_times.week.days[2].start_hour, 9);
}

// Directly under global_preferences an unknown element is skipped without a message, unlike inside
// day_prefs, and reading goes on with the setting after it.
TEST(GlobalPrefsParse, SkipsUnknownElementsSilently) {
    testing::internal::CaptureStderr();
    PARSED_PREFS r = parse_prefs(
        "<gadget><cpu_usage_limit>10</cpu_usage_limit></gadget><cpu_usage_limit>70</cpu_usage_limit>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.prefs.cpu_usage_limit, 70);
}

// The first text ends inside global_preferences and the second inside a nested day_prefs. Both
// must give ERR_XML_PARSE, so a failure in the day's reader has to reach the caller. Values read
// before the end stay in the record, so an error does not mean it is unchanged.
TEST(GlobalPrefsParse, InputEndingEarlyFailsAndKeepsWhatWasRead) {
    const char* texts[] = {
        "<global_preferences><cpu_usage_limit>50</cpu_usage_limit>",
        "<global_preferences><cpu_usage_limit>50</cpu_usage_limit><day_prefs><day_of_week>1</day_of_week>",
    };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
        RECORDS_XML_TEXT text(texts[i]);
        ASSERT_TRUE(text.read_start_tag("global_preferences"));
        GLOBAL_PREFS p;
        GLOBAL_PREFS_MASK mask;
        bool found = false;
        EXPECT_EQ(p.parse(text.parser(), "", found, mask), ERR_XML_PARSE) << "case " << i;
        EXPECT_EQ(p.cpu_usage_limit, 50) << "case " << i;
    }
}

// parse_override changes only what the text gives. parse would first reset the record, and
// run_if_user_active would then end up false because its element is absent.
TEST(GlobalPrefsParse, OverrideKeepsCurrentValues) {
    GLOBAL_PREFS p;
    p.max_cpus = 4;
    p.run_if_user_active = true;
    RECORDS_XML_TEXT text(
        "<global_preferences><cpu_usage_limit>30</cpu_usage_limit></global_preferences>");
    ASSERT_TRUE(text.read_start_tag("global_preferences"));
    GLOBAL_PREFS_MASK mask;
    bool found = false;
    EXPECT_EQ(p.parse_override(text.parser(), "", found, mask), 0);
    EXPECT_EQ(p.cpu_usage_limit, 30);
    EXPECT_EQ(p.max_cpus, 4);
    EXPECT_TRUE(p.run_if_user_active);
}

TEST(GlobalPrefsParseFile, ReadsAFileAndReportsAMissingOne) {
    TEMP_DIR dir;
    std::string path = dir.write("prefs.xml",
                                 "<global_preferences>\n<venue name=\"home\">\n"
                                 "<max_cpus>2</max_cpus>\n</venue>\n</global_preferences>\n");
    GLOBAL_PREFS p;
    bool found = false;
    // parse_file takes a path and finds the opening tag itself, so no start tag is read here, and
    // it asks for no mask.
    EXPECT_EQ(p.parse_file(path.c_str(), "home", found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(p.max_cpus, 2);
    // A file that cannot be opened gives ERR_FOPEN, which differs from the ERR_XML_PARSE of a text
    // that ends early.
    EXPECT_EQ(p.parse_file(dir.file("missing.xml").c_str(), "home", found), ERR_FOPEN);
}

// The start hour is allowed and the end hour is not: with 8 to 17, hour 8 runs and hour 17 is
// suspended. A start later than the end wraps past midnight, so 22 to 6 allows 23 and 2 but not
// 12. Equal hours mean no restriction, while 24 to 0 allows no hour of the day.
TEST(TimeSpan, AllowsTheHoursOfItsRange) {
    const struct {
        double start, end, hour;
        bool suspended;
    } cases[] = {
        {0, 0, 3, false},    {5, 5, 23, false},  {0, 24, 12, false},   {24, 0, 12, true},
        {24, 0, 0, true},    {8, 17, 8, false},  {8, 17, 16.9, false}, {8, 17, 17, true},
        {8, 17, 7.99, true}, {22, 6, 23, false}, {22, 6, 2, false},    {22, 6, 6, true},
        {22, 6, 12, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The leading true is the present flag, set here as it would be for a day's own span.
        TIME_SPAN span{true, cases[i].start, cases[i].end};
        EXPECT_EQ(span.suspended(cases[i].hour), cases[i].suspended) << "case " << i;
    }
}

// A day's span replaces the everyday one and is not combined with it. On day 1 hour 9 is suspended
// although it lies within 8 to 17, and hour 21 is allowed although it lies outside.
TEST(TimePrefs, UsesTheDaySpanOnItsDay) {
    TIME_PREFS t;
    t.clear();
    t.start_hour = 8;
    t.end_hour = 17;
    t.week.days[1] = TIME_SPAN{true, 20, 22};
    EXPECT_FALSE(t.suspended_at(0, 9));
    EXPECT_TRUE(t.suspended_at(1, 9));
    EXPECT_FALSE(t.suspended_at(1, 21));
}

// Builds a record with settings of many kinds for the writer tests: an escaped ampersand in a
// text, a time with a fraction, percentages kept as fractions, and days that have only a CPU span
// or only a network span.
GLOBAL_PREFS rich_prefs() {
    PARSED_PREFS r = parse_prefs(
        "<source_project>https://a.example/?x=1&amp;y=2</source_project><mod_time>1600000000.25</mod_time>"
        "<battery_charge_min_pct>70</battery_charge_min_pct><run_on_batteries/><idle_time_to_run>7</idle_time_to_run>"
        "<start_hour>8</start_hour><end_hour>22.5</end_hour><net_start_hour>1</net_start_hour><net_end_hour>5</net_end_hour>"
        "<day_prefs><day_of_week>1</day_of_week><start_hour>8</start_hour><end_hour>17</end_hour></day_prefs>"
        "<day_prefs><day_of_week>5</day_of_week><net_start_hour>0</net_start_hour><net_end_hour>24</net_end_hour></day_prefs>"
        "<confirm_before_connecting>1</confirm_before_connecting><work_buf_min_days>0.3</work_buf_min_days>"
        "<max_ncpus_pct>62.5</max_ncpus_pct><max_cpus>3</max_cpus><vm_max_used_pct>33.3</vm_max_used_pct>"
        "<ram_max_used_busy_pct>7</ram_max_used_busy_pct><ram_max_used_idle_pct>95</ram_max_used_idle_pct>"
        "<max_bytes_sec_up>1000.5</max_bytes_sec_up><cpu_usage_limit>42.1</cpu_usage_limit>"
        "<daily_xfer_limit_mb>512</daily_xfer_limit_mb><daily_xfer_period_days>3</daily_xfer_period_days>"
        "<host_specific/>");
    // Catches a mistake in the text above at its source, before a writer test fails for an
    // unrelated reason.
    EXPECT_EQ(r.result, 0);
    return r.prefs;
}

TEST(GlobalPrefsWrite, ReadsBackIntoAnEqualRecord) {
    // The default record matters as much as the rich one. An absent network_wifi_only reads as
    // true, so the default false survives the round trip only if the writer states it.
    const GLOBAL_PREFS records[] = {GLOBAL_PREFS(), rich_prefs()};
    for (size_t i = 0; i < sizeof records / sizeof records[0]; i++) {
        std::string xml = records_written_text([&](MIOFILE& out) { records[i].write(out); });
        RECORDS_XML_TEXT text(xml);
        ASSERT_TRUE(text.read_start_tag("global_preferences")) << xml;
        GLOBAL_PREFS back;
        GLOBAL_PREFS_MASK mask;
        bool found = false;
        EXPECT_EQ(back.parse(text.parser(), "", found, mask), 0) << "case " << i;
        // Collects the names of the fields that differ, so a failure says which preference was
        // lost and not merely that the records are unequal.
        RECORD_DIFF diff;
        diff_fields(records[i], back, diff);
        EXPECT_TRUE(diff.empty()) << "case " << i << " differs in: " << diff.summary() << "\n"
                                  << xml;
    }
}

// The record holds many more settings than the two masked ones, and none of the others may appear.
// The output follows the writer's own order, with end_hour before cpu_usage_limit, and not the
// order in which the mask was filled.
TEST(GlobalPrefsWrite, SubsetWritesOnlyTheMaskedPreferences) {
    GLOBAL_PREFS_MASK mask;
    // Set by hand here; elsewhere in these tests a set mask comes from parsing.
    mask.cpu_usage_limit = true;
    mask.end_hour = true;
    GLOBAL_PREFS p = rich_prefs();
    std::string xml = records_written_text([&](MIOFILE& out) { p.write_subset(out, mask); });
    EXPECT_EQ(xml,
              "<global_preferences>\n"
              "    <end_hour>22.5</end_hour>\n"
              "    <cpu_usage_limit>42.1</cpu_usage_limit>\n"
              "</global_preferences>\n");
}

// written_global_prefs.xml is what the writer makes of global_prefs.xml
// (every element, some out of range, one day outside the week);
// written_global_prefs_subset.xml holds only the preferences the document
// gave in range. Read back, each writes the same text again.
TEST(GlobalPrefsWrite, WritesTheDocumentByteForByte) {
    PARSED_PREFS original = parse_document(fixture("global_prefs.xml"), "");
    // Stops the test here, since comparing the output of a failed parse would only add misleading
    // differences.
    ASSERT_EQ(original.result, 0);
    const std::string expected = fixture("written_global_prefs.xml");
    const std::string expected_subset = fixture("written_global_prefs_subset.xml");
    EXPECT_EQ(written(original.prefs), expected);
    EXPECT_EQ(written_subset(original), expected_subset);

    PARSED_PREFS back = parse_document(expected, "");
    ASSERT_EQ(back.result, 0);
    // Writing the values read back must give the same bytes, so reading and writing again adds no
    // rounding or clamping of its own.
    EXPECT_EQ(written(back.prefs), expected);
    PARSED_PREFS subset_back = parse_document(expected_subset, "");
    ASSERT_EQ(subset_back.result, 0);
    // This holds only if parsing the subset rebuilds the same mask: an element that was written
    // but not masked on reading would vanish from the second text.
    EXPECT_EQ(written_subset(subset_back), expected_subset);
}

// Selecting a venue clears the mask of the general settings read before it, so the subset holds
// just the two preferences given inside "work", although the same document sets many others.
TEST(GlobalPrefsWrite, ChosenVenueWritesOnlyItsPreferences) {
    PARSED_PREFS work = parse_document(fixture("global_prefs.xml"), "work");
    ASSERT_EQ(work.result, 0);
    // Without this check, a missing venue would show up only as a puzzling difference in the text
    // below.
    EXPECT_TRUE(work.found_venue);
    EXPECT_EQ(written_subset(work),
              "<global_preferences>\n"
              "    <max_bytes_sec_up>1024</max_bytes_sec_up>\n"
              "    <cpu_usage_limit>20</cpu_usage_limit>\n"
              "</global_preferences>\n");
}

}  // namespace
