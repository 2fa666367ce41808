// Init data: a realistic document read into the expected record, the
// writer's round trip, the reader's edge cases and failures, the
// process-wide copy, and that no credential ever reaches the log.
#include "api/app_init_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/error_numbers.h"
#include "tests/support/record_diff.h"
#include "tests/support/records_xml.h"
#include "tests/support/runtime_fixture.h"

namespace {

// Drives the init data reader and writer through temporary streams and compares whole records,
// written text and everything printed to stderr. Most tests build a document, parse it with
// parse_document or parse_elements into a PARSED, then check its result, record and log; the write
// tests feed the output of written() back into the same reader. The fixture documents are loaded
// from the source tree, and one that cannot be opened gives an empty text, which then fails to
// parse. The process-wide tests go through a temporary slot directory instead, and because that
// record outlives a test, each of them loads it anew before looking at it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VMCRADLE_SOURCE_DIR) + "/tests/fixtures/init_data/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Outcome of one parse: the return value, the record and the stderr text. The record starts
// freshly constructed, so a value the document does not mention shows what construction or the
// reader left there. It sits behind a pointer, so returning a PARSED hands the record on without
// copying it.
struct PARSED {
    int result = 0;
    std::unique_ptr<APP_INIT_DATA> data = std::make_unique<APP_INIT_DATA>();
    std::string log;
};

// Captures stderr only around the parse call. The test framework allows one stderr capture at a
// time, so the start and the fetch must stay paired, and a test must not call this helper while it
// holds a capture of its own.
PARSED parse_document(const std::string& document) {
    PARSED out;
    RECORDS_TEMP_STREAM stream(document);
    testing::internal::CaptureStderr();
    out.result = parse_init_data_file(stream.get(), *out.data);
    out.log = testing::internal::GetCapturedStderr();
    return out;
}

PARSED parse_elements(const std::string& elements) {
    return parse_document("<app_init_data>\n" + elements + "\n</app_init_data>\n");
}

// Uses EXPECT_EQ because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string. After a failed write the test is marked failed but goes on with
// whatever the stream holds.
std::string written(const APP_INIT_DATA& data) {
    RECORDS_TEMP_STREAM stream;
    EXPECT_EQ(write_init_data_file(stream.get(), data), 0);
    return stream.contents();
}

// Collects the differences field by field, so that a failure tells which fields differ instead of
// only that the records are unequal. The context, usually the document, is printed only on
// failure.
void expect_equal(const APP_INIT_DATA& expected, const APP_INIT_DATA& actual,
                  const std::string& context) {
    RECORD_DIFF diff;
    diff_fields(expected, actual, diff);
    EXPECT_TRUE(diff.empty()) << "differing fields: " << diff.summary() << "\n" << context;
}

// Cuts a value that does not fit to size - 1 characters and terminates it, without any report. An
// expected value longer than its field would therefore be compared in its cut form.
void set_text(char* field, size_t size, const char* value) {
    std::snprintf(field, size, "%s", value);
}
// The field must be a real char array: sizeof takes its capacity. Given a char pointer it would
// yield the size of the pointer, 8 on a 64-bit platform, and keep only 7 characters.
#define SET(field, value) set_text(field, sizeof(field), value)

// Fills the expected host record, but takes the coprocessors and OpenCL CPU entries over from the
// actual one after checking selected values. The later whole-record comparison therefore proves
// nothing about those parts: a newly added coprocessor field is tested only if a check for it is
// added here. A failed ASSERT leaves this function alone, not the calling test, which then also
// reports the parts not yet taken over.
void expect_full_host(const HOST_INFO& actual, HOST_INFO& expected) {
    expected.timezone = 3600;
    SET(expected.domain_name, "cruncher.local");
    SET(expected.ip_addr, "192.168.1.20");
    SET(expected.host_cpid, "5d41402abc4b2a76b9719d911017c592");
    expected.p_ncpus = 8;
    SET(expected.p_vendor, "GenuineIntel");
    SET(expected.p_model, "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz [Family 6 Model 60 Stepping 3]");
    SET(expected.p_features,
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr sse sse2 ss htt tm pbe sse3 pclmulqdq dtes64 mon "
        "dscpl vmx smx est tm2 ssse3 fma cx16 tpr pdcm sse4.1 sse4.2 x2apic movbe popcnt aes pcid xsave "
        "osxsave tsctmr avx1.0 rdrand f16c");
    expected.p_fpops = 3.5e9;
    expected.p_iops = 1.2e10;
    expected.p_membw = 1e9;
    expected.p_calculated = 1704067200;
    expected.m_nbytes = 17179869184.0;
    expected.m_cache = 262144;
    expected.m_swap = 4294967296.0;
    expected.d_total = 499963174912.0;
    expected.d_free = 123456789504.0;
    SET(expected.os_name, "Darwin");
    SET(expected.os_version, "13.1.0");
    SET(expected.virtualbox_version, "4.3.12");
    // The coprocessors are checked value by value below and then taken over.
    const COPROCS& c = actual.coprocs;
    // Stops before the loop below reads entries 0 to 3 when the list has another length.
    ASSERT_EQ(c.entry_count, 4);
    const char* types[] = {"CPU", "NVIDIA", "ATI", "intel_gpu"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(c.coprocs[i].type, types[i]) << "entry " << i;
    EXPECT_EQ(c.nvidia.count, 2);
    EXPECT_STREQ(c.nvidia.name, "GeForce GTX 560 Ti");
    EXPECT_DOUBLE_EQ(c.nvidia.peak_flops, 2.304e12);
    EXPECT_EQ(c.nvidia.available_ram, 1073741824.0);
    EXPECT_EQ(c.nvidia.maxThreadsDim[2], 64);
    EXPECT_EQ(c.nvidia.pci_info_count, 2);
    EXPECT_EQ(c.nvidia.pci_infos[1].bus_id, 2);
    EXPECT_EQ(c.nvidia.opencl_device.vendor_id, 4318u);
    EXPECT_EQ(c.nvidia.opencl_device.opencl_device_version_int, 101);
    EXPECT_EQ(c.nvidia.opencl_device.opencl_driver_revision, 210);
    // The entry in the general list must agree with the detailed record of the same device, so the
    // peak speed has to reach both places.
    EXPECT_EQ(c.coprocs[1].peak_flops, c.nvidia.peak_flops);
    EXPECT_EQ(c.ati.version_num, 10041720);
    // The product is 9.472e12. EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place,
    // so the reader may multiply its factors in another order without failing the test.
    EXPECT_DOUBLE_EQ(c.ati.peak_flops, 32.0 * 64 * 925 * 5e6);
    // 3072 times 1048576 is 3221225472, a whole number that a double holds exactly, so plain
    // equality is enough.
    EXPECT_EQ(c.ati.available_ram, 3072.0 * 1048576);
    EXPECT_TRUE(c.ati.amdrt_detected);
    EXPECT_TRUE(c.ati.doublePrecision);
    EXPECT_EQ(c.ati.opencl_device.opencl_driver_revision, 144550);
    EXPECT_DOUBLE_EQ(c.intel_gpu.peak_flops, 40.0 * 1200 * 8e6);
    EXPECT_EQ(c.intel_gpu.available_ram, 1610612736.0);
    EXPECT_STREQ(c.intel_gpu.version, "1.2(May 5 2014 20:39:22)");
    // Must follow the checks above: from here on the expected and actual coprocessors are equal by
    // construction.
    expected.coprocs = actual.coprocs;
    ASSERT_EQ(actual.opencl_cpu_prop_count, 2);
    EXPECT_STREQ(actual.opencl_cpu_prop[0].platform_vendor, "Apple");
    // The largest 32-bit unsigned value, which would not fit a signed 32-bit integer; it shows
    // that the id is read over its full unsigned range.
    EXPECT_EQ(actual.opencl_cpu_prop[0].opencl_device.vendor_id, 4294967295u);
    EXPECT_EQ(actual.opencl_cpu_prop[0].opencl_device.opencl_driver_revision, 110);
    EXPECT_STREQ(actual.opencl_cpu_prop[1].platform_vendor, "Portable Computing Language");
    EXPECT_EQ(actual.opencl_cpu_prop[1].opencl_device.opencl_device_version_int, 300);
    expected.opencl_cpu_prop_count = 2;
    for (int i = 0; i < 2; i++) expected.opencl_cpu_prop[i] = actual.opencl_cpu_prop[i];
}

// Calls clear() before the assignments, since clearing afterwards could undo them. The present
// flag is part of the expectation because the record also tells whether the document had a proxy
// element.
void expect_full_proxy(PROXY_INFO& p) {
    p.clear();
    p.present = true;
    p.use_http_proxy = true;
    p.use_http_auth = true;
    SET(p.socks_server_name, "socks.example.com");
    p.socks_server_port = 1080;
    SET(p.http_server_name, "proxy.example.com");
    p.http_server_port = 3128;
    SET(p.socks5_user_name, "sockuser");
    SET(p.socks5_user_passwd, "s0cks-Pa55");
    SET(p.http_user_name, "webuser");
    SET(p.http_user_passwd, "ht7p-Pa55");
    SET(p.no_proxy, "localhost,127.0.0.1");
    p.autodetect_port = 0;
}

// Sets only what the document is expected to change. A preference not named here keeps the value
// GLOBAL_PREFS is constructed with, so the comparison also notices a reader that alters one it
// should leave alone.
void expect_full_prefs(GLOBAL_PREFS& g) {
    SET(g.source_project, "https://science.example.org/");
    SET(g.source_scheduler, "https://science.example.org/cgi/cgi");
    g.mod_time = 1704067200;
    g.battery_charge_min_pct = 80;
    g.battery_max_temperature = 45;
    g.run_on_batteries = false;
    g.run_if_user_active = true;
    g.run_gpu_if_user_active = true;
    g.idle_time_to_run = 5;
    g.suspend_if_no_recent_input = 30;
    g.suspend_cpu_usage = 50;
    g.cpu_times.start_hour = 8;
    g.cpu_times.end_hour = 22;
    // The start hour is later than the end hour, so the span runs over midnight, from 23 to 6. The
    // two values are expected as given, neither swapped nor refused.
    g.net_times.start_hour = 23;
    g.net_times.end_hour = 6;
    g.cpu_times.week.days[0] = TIME_SPAN{true, 0, 24};
    // Day 3 has its own span, 10 to 16, beside the general 8 to 22 set above. Both must be kept,
    // as the per-day entry does not overwrite the general hours.
    g.cpu_times.week.days[3] = TIME_SPAN{true, 10, 16};
    g.net_times.week.days[3] = TIME_SPAN{true, 1, 5};
    g.leave_apps_in_memory = true;
    g.confirm_before_connecting = false;
    g.hangup_if_dialed = false;
    g.dont_verify_images = false;
    g.work_buf_min_days = 0.5;
    g.work_buf_additional_days = 1.25;
    g.max_ncpus_pct = 75;
    g.max_cpus = 6;
    g.disk_interval = 120;
    g.cpu_scheduling_period_minutes = 30;
    g.disk_max_used_gb = 50;
    g.disk_max_used_pct = 60;
    g.disk_min_free_gb = 2;
    // The fields ending in _frac hold fractions, here 0.5 for a half, while those ending in _pct
    // hold percentages such as 60. An expected value must use the scale of its field.
    g.vm_max_used_frac = 0.5;
    g.ram_max_used_busy_frac = 0.25;
    g.ram_max_used_idle_frac = 0.75;
    g.max_bytes_sec_up = 65536;
    g.max_bytes_sec_down = 262144;
    g.cpu_usage_limit = 80;  // the venue "work" is not chosen
    g.daily_xfer_limit_mb = 2000;
    g.daily_xfer_period_days = 7;
    g.network_wifi_only = false;
    g.host_specific = true;
}

// Gives each top-level value of the full document something recognisable, mostly different from
// what a missing element would leave: shm_key is -1 where an absent one gives 0, and
// fraction_done_end is 0.9 where an absent one gives 1.
void expect_full_scalars(APP_INIT_DATA& e) {
    e.major_version = 7;
    e.minor_version = 22;
    e.release = 2;
    e.app_version = 610;
    SET(e.app_name, "vbox_science");
    SET(e.symstore, "https://symbols.example.org/vbox");
    SET(e.acct_mgr_url, "https://manager.example.net/");
    // Preferences are held as raw text with the enclosing element, and the empty line after the
    // start tag belongs to the value. Changing whitespace here changes what is compared.
    e.project_preferences =
        "<project_preferences>\n\n<max_jobs>2</max_jobs>\n<color_scheme>Tahiti Sunset</color_scheme>\n"
        "</project_preferences>\n";
    e.userid = 48213;
    e.teamid = 771;
    e.hostid = 1093321;
    // Expected in decoded form, with a bare ampersand; the writer has to escape it again.
    SET(e.user_name, "Smith & Daughters");
    SET(e.team_name, "Crunchers <EU>");
    SET(e.project_dir, "/var/lib/ganto/projects/science.example.org");
    SET(e.ganto_dir, "/var/lib/ganto");
    SET(e.wu_name, "vbox_wu_20240101_0042");
    SET(e.result_name, "vbox_wu_20240101_0042_1");
    SET(e.authenticator, "8c1f0e3d9a7b6c5d4e3f2a1b0c9d8e7f");
    e.shm_key = -1;
    e.slot = 3;
    e.client_pid = 4242;
    e.wu_cpu_time = 1234.5;
    e.starting_elapsed_time = 5400.25;
    e.using_sandbox = true;
    e.user_total_credit = 152340.75;
    e.user_expavg_credit = 812.125;
    e.host_total_credit = 40211.5;
    e.host_expavg_credit = 97.25;
    e.resource_share_fraction = 0.25;
    e.checkpoint_period = 600;
    e.fraction_done_start = 0.1;
    e.fraction_done_end = 0.9;
    SET(e.gpu_type, "NVIDIA");
    e.gpu_device_num = 1;
    e.gpu_opencl_dev_index = 0;
    e.gpu_usage = 0.5;
    e.ncpus = 2;
    e.rsc_fpops_est = 3.6e13;
    e.rsc_fpops_bound = 3.6e15;
    e.rsc_memory_bound = 2147483648.0;
    e.rsc_disk_bound = 8e9;
    e.computation_deadline = 1706745600;
}

// The empty log matters as much as the record: a known element that the reader began to treat as
// unexpected would be reported there. The host step needs the parsed record as well, because it
// takes the coprocessors from it.
TEST(InitDataRead, RealisticDocumentGivesTheExpectedRecord) {
    PARSED r = parse_document(fixture("full_init_data.xml"));
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_EQ(r.log, "");
    auto expected = std::make_unique<APP_INIT_DATA>();
    expect_full_scalars(*expected);
    expect_full_host(r.data->host_info, expected->host_info);
    expect_full_proxy(expected->proxy_info);
    expect_full_prefs(expected->global_prefs);
    expect_equal(*expected, *r.data, "");
}

TEST(InitDataWrite, WrittenDocumentReadsBackEqual) {
    PARSED original = parse_document(fixture("full_init_data.xml"));
    ASSERT_EQ(original.result, 0);
    std::string document = written(*original.data);
    PARSED back = parse_document(document);
    ASSERT_EQ(back.result, 0) << back.log << document;
    EXPECT_EQ(back.log, "");
    expect_equal(*original.data, *back.data, document);
    // The record's own equality operator is tested apart from the field comparison above, since
    // the two could disagree about a field that one of them leaves out.
    EXPECT_TRUE(*original.data == *back.data);

    // So does the record of a document without any nested element.
    PARSED minimal = parse_elements("<slot>1</slot>");
    ASSERT_EQ(minimal.result, 0);
    PARSED minimal_back = parse_document(written(*minimal.data));
    ASSERT_EQ(minimal_back.result, 0);
    expect_equal(*minimal.data, *minimal_back.data, written(*minimal.data));
}

// A round trip alone would still pass if reader and writer changed their format together.
// Comparing with a stored text catches that, so a deliberate change of layout needs the fixture
// updated too.
TEST(InitDataWrite, WritesTheDocumentByteForByte) {
    // written_init_data.xml is what the writer makes of the client's
    // document; written again once read back, it stays the same.
    PARSED original = parse_document(fixture("full_init_data.xml"));
    ASSERT_EQ(original.result, 0) << original.log;
    std::string expected = fixture("written_init_data.xml");
    EXPECT_EQ(written(*original.data), expected);
    PARSED back = parse_document(expected);
    ASSERT_EQ(back.result, 0) << back.log;
    EXPECT_EQ(written(*back.data), expected);
}

TEST(InitDataWrite, UsesTheDocumentLayout) {
    auto data = std::make_unique<APP_INIT_DATA>();
    SET(data->user_name, "Smith & Daughters");
    SET(data->wu_name, "wu<1>");
    data->checkpoint_period = 300;
    std::string document = written(*data);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the document begins with these two lines.
    EXPECT_EQ(document.rfind("<app_init_data>\n<major_version>0</major_version>\n", 0), 0u)
        << document;
    EXPECT_NE(document.find("<user_name>Smith &amp; Daughters</user_name>\n"), std::string::npos);
    // Only "<" is escaped here and ">" stays as it is: wu<1> becomes wu&lt;1>, directly followed
    // by the closing tag.
    EXPECT_NE(document.find("<wu_name>wu&lt;1></wu_name>\n"), std::string::npos);
    // A text field left empty gets no element at all, rather than an empty one.
    EXPECT_EQ(document.find("<team_name>"), std::string::npos);
    // No line feed separates these two elements, and the layout is fixed that way.
    EXPECT_NE(
        document.find("<vm_extensions_disabled>0</vm_extensions_disabled><user_total_credit>"),
        std::string::npos);
    EXPECT_NE(document.find("<checkpoint_period>300.000000</checkpoint_period>\n"),
              std::string::npos);
    // The closing tag has 16 characters and the line feed makes 17. For a shorter document the
    // subtraction would wrap around and substr would throw, which the framework reports as a
    // failure.
    EXPECT_EQ(document.substr(document.size() - 17), "</app_init_data>\n");
}

TEST(InitDataWrite, ProjectPreferencesReadBackAsHeld) {
    // A null read_back means that the text must come back exactly as held; otherwise it gives the
    // text expected instead.
    const struct {
        const char* held;
        const char* read_back;
    } cases[] = {
        {"<project_preferences>\n\n<a>1</a>\n</project_preferences>\n", nullptr},
        {"<project_preferences>\n<a>1</a>\n<b>x y</b>\n</project_preferences>\n", nullptr},
        {"<project_preferences>\n</project_preferences>\n", nullptr},
        // Text held without the enclosing element comes back enclosed.
        {"<a>1</a>", "<project_preferences>\n<a>1</a>\n</project_preferences>\n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        auto data = std::make_unique<APP_INIT_DATA>();
        data->project_preferences = cases[i].held;
        PARSED back = parse_document(written(*data));
        ASSERT_EQ(back.result, 0) << "case " << i;
        // Checked before the value is used, since dereferencing an empty optional is undefined. As
        // an ASSERT it also ends the loop, so later cases do not run after this failure.
        ASSERT_TRUE(back.data->project_preferences.has_value()) << "case " << i;
        EXPECT_EQ(*back.data->project_preferences,
                  cases[i].read_back ? cases[i].read_back : cases[i].held)
            << "case " << i;
    }
}

TEST(InitDataRead, EdgeCases) {
    // Longer than the 4096-byte item buffer of the parser, so an element with this text cannot be
    // read as one item.
    std::string long_model(5000, 'x');
    const struct {
        std::string elements;
        // A plain function pointer, so the lambdas below cannot capture anything: each judges the
        // record by itself.
        bool (*check)(const APP_INIT_DATA&);
    } cases[] = {
        // Without shm_key the System V key 0 is meant, not the mapped file.
        {"<slot>1</slot>", [](const APP_INIT_DATA& a) { return a.shm_key == 0; }},
        {"<slot>1</slot>", [](const APP_INIT_DATA& a) { return a.checkpoint_period == 0; }},
        {"<slot>1</slot>",
         [](const APP_INIT_DATA& a) {
             return a.fraction_done_start == 0 && a.fraction_done_end == 1;
         }},
        {"<slot>1</slot>",
         [](const APP_INIT_DATA& a) {
             // Absence is -1 because 0 is a usable index, as in the full document, whose
             // gpu_opencl_dev_index is 0.
             return a.gpu_device_num == -1 && a.gpu_opencl_dev_index == -1;
         }},
        {"<slot>1</slot>", [](const APP_INIT_DATA& a) { return a.global_prefs == GLOBAL_PREFS(); }},
        {"<slot>1</slot>",
         [](const APP_INIT_DATA& a) { return !a.project_preferences.has_value(); }},
        {"<user_name>Tom &amp; Jerry</user_name><team_name>R&amp;D</team_name>",
         [](const APP_INIT_DATA& a) {
             return !std::strcmp(a.user_name, "Tom & Jerry") && !std::strcmp(a.team_name, "R&D");
         }},
        // Names are decoded once: an escaped entity stays an entity.
        {"<user_name>a &amp;lt; b</user_name>",
         [](const APP_INIT_DATA& a) { return !std::strcmp(a.user_name, "a &lt; b"); }},
        {"<shm_key>-1</shm_key><checkpoint_period>120</checkpoint_period>",
         [](const APP_INIT_DATA& a) { return a.shm_key == -1 && a.checkpoint_period == 120; }},
        {"<future_field><slot>9</slot></future_field><slot>2</slot>",
         [](const APP_INIT_DATA& a) { return a.slot == 2; }},
        {"<using_sandbox/><vbox_window>1</vbox_window>",
         [](const APP_INIT_DATA& a) { return a.using_sandbox && a.vbox_window; }},
        // A host description whose reading stops early does not fail the document.
        {"<host_info><p_ncpus>4</p_ncpus><p_model>" + long_model +
             "</p_model><os_name>X</os_name></host_info><slot>7</slot>",
         [](const APP_INIT_DATA& a) {
             // Reading the host stops at the overlong model: the processor count before it stays,
             // the system name after it remains empty, and the slot behind the host element is
             // still read.
             return a.host_info.p_ncpus == 4 && !a.host_info.os_name[0] && a.slot == 7;
         }},
        {"<proxy_info><http_server_name>p</http_server_name></proxy_info><slot>8</slot>",
         [](const APP_INIT_DATA& a) {
             return a.proxy_info.present && a.proxy_info.http_server_port == 0 && a.slot == 8;
         }},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        PARSED r = parse_elements(cases[i].elements);
        EXPECT_EQ(r.result, 0) << "case " << i << "\n" << r.log;
        EXPECT_TRUE(cases[i].check(*r.data)) << "case " << i;
    }
}

TEST(InitDataRead, FailuresNameTheLineAndElementWhereReadingStopped) {
    // Shared by the three cases in which the root is not the first thing found: another root, an
    // empty document, and text before the root.
    const std::string not_begun =
        "no start tag in app init data\ninit_data.xml, line 1: the document does not begin with <app_init_data>\n";
    const struct {
        std::string document;
        int result;
        std::string log;
        // True when reading fails before the record is changed.
        bool untouched;
    } cases[] = {
        {"<other_root/>", ERR_XML_PARSE, not_begun, true},
        {"", ERR_XML_PARSE, not_begun, true},
        {"stray<app_init_data>", ERR_XML_PARSE, not_begun, true},
        {"<app_init_data>\n<slot>3</slot>\n", ERR_XML_PARSE,
         "parse_init_data_file: no end tag\n"
         "init_data.xml, line 2, after <slot>: the file ends before </app_init_data>\n",
         false},
        {"<app_init_data><global_preferences><cpu_usage_limit>5</cpu_usage_limit></app_init_data>",
         ERR_XML_PARSE,
         "init_data.xml, line 1, after <global_preferences>: the element cannot be read\n", false},
        {"<app_init_data>\n<project_preferences>\n<a>1</a>\n", ERR_XML_PARSE,
         "init_data.xml, line 3, after <project_preferences>: the element cannot be read\n", false},
        // The element named is the last one begun, never a value of the file.
        {"<app_init_data>\n<authenticator>secret", ERR_XML_PARSE,
         "parse_init_data_file: no end tag\n"
         "init_data.xml, line 2, after <authenticator>: the file ends before </app_init_data>\n",
         false},
        // The machine's name is made from the whole result name: one that
        // cannot be read whole is refused, never taken for an empty one.
        {"<app_init_data>\n<result_name>" + std::string(4096, 'r') +
             "</result_name>\n<slot>3</slot>\n</app_init_data>\n",
         -112,
         "init_data.xml, line 2, after <result_name>: the result name cannot be read whole (it "
         "may have at most 4095 characters)\n",
         false},
        {"<app_init_data>\n<result_name>job_1</slot>\n</app_init_data>\n", -112,
         "init_data.xml, line 2: <result_name> is closed by </slot>\n", false},
        // Read to its end, but not well formed; the values read stay, as
        // after any failure once reading began.
        {"<app_init_data>\n<slot>3</slot>\n<result_name>secret</wu_name>\n</app_init_data>\n", -112,
         "init_data.xml, line 3: <result_name> is closed by </wu_name>\n", false},
        {"<app_init_data>\n<slot>3</slot>\n<host_info>\n</app_init_data>\n", -112,
         "init_data.xml, line 4: <host_info>, opened on line 3, is not closed before </app_init_data>\n",
         false},
        {"<app_init_data><slot>3</slot></app_init_data>\n<app_init_data>\n", -112,
         "init_data.xml, line 2: <app_init_data> after </app_init_data>: a document has one root element\n",
         false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        PARSED r;
        // A marker no document here contains. It survives only if the reader gives up before the
        // root; the case with nothing but global_preferences has no slot element either, yet must
        // lose the marker, which shows that the record is reset once the root is found.
        r.data->slot = 55;
        RECORDS_TEMP_STREAM stream(cases[i].document);
        testing::internal::CaptureStderr();
        r.result = parse_init_data_file(stream.get(), *r.data);
        r.log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.result, cases[i].result) << "case " << i;
        // Compares the whole text, so an additional message fails the case just as a changed one
        // does.
        EXPECT_EQ(r.log, cases[i].log) << "case " << i;
        EXPECT_EQ(r.data->slot == 55, cases[i].untouched) << "case " << i;
    }
}

// Stray text does not fail the document. Only its length is reported, 5 for "hello", because text
// in the wrong place may be a misplaced credential.
TEST(InitDataRead, ReportsStrayTextWithoutItsContent) {
    PARSED r = parse_elements("hello<slot>1</slot>");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.log, "unexpected text in init_data.xml: [5 characters not shown]\n");
}

TEST(InitDataRead, ReadingAgainLeavesNothingOfTheEarlierDocument) {
    PARSED r = parse_document(fixture("full_init_data.xml"));
    ASSERT_EQ(r.result, 0);
    RECORDS_TEMP_STREAM second("<app_init_data><slot>4</slot></app_init_data>");
    ASSERT_EQ(parse_init_data_file(second.get(), *r.data), 0);
    auto expected = std::make_unique<APP_INIT_DATA>();
    expected->slot = 4;
    // Needs setting by hand because the reader supplies 1 when the element is absent, as the edge
    // cases above check.
    expected->fraction_done_end = 1;
    expect_equal(*expected, *r.data, "");
}

// Puts credentials where a reader might quote them in a message: beside a nested element, after an
// empty element, before a wrong closing tag, outside the parent element, and in values too long to
// read. Every planted value contains the same word, so one search of the log covers them all.
TEST(InitDataLog, CredentialsNeverReachTheLog) {
    const std::string secret = "SECRET";
    // Grows by 10 characters at a time to exactly 5000, more than the parser's 4096-byte item
    // buffer.
    std::string long_password;
    while (long_password.size() < 5000) long_password += "pw-SECRET-";
    std::string document =
        "<app_init_data>\n"
        "<authenticator>auth-SECRET-1<oops/></authenticator>\n"
        "<authenticator>" +
        std::string(300, 'S') +
        "SECRET</authenticator>\n"
        "<authenticator/>auth-SECRET-2\n"
        "<authenticator>auth-SECRET-3</authenticator_x>\n"
        "</authenticator>\n"
        "<http_user_passwd>loose-SECRET</http_user_passwd>\n"
        "<proxy_info><http_user_passwd>" +
        long_password +
        "</http_user_passwd>"
        "<socks5_user_passwd>socks-SECRET</socks5_user_passwd><bogus>SECRET</bogus></proxy_info>\n"
        "<host_info><coprocs><coproc><count>1</count></coproc></coprocs></host_info>\n"
        "<global_preferences><day_prefs><day_of_week>1</day_of_week><note>SECRET</note></day_prefs>"
        "</global_preferences>\n"
        "</app_init_data>\n";
    PARSED r = parse_document(document);
    // Read to its end, then refused as not well formed, by element names only.
    EXPECT_EQ(r.result, -112);
    // The structure check keeps only the first problem. The extra closing tag on the next line is
    // therefore not the one named.
    EXPECT_NE(r.log.find("line 5: <authenticator> is closed by </authenticator_x>"),
              std::string::npos)
        << r.log;
    // Something was reported, and none of it is a credential.
    EXPECT_NE(r.log.find("unexpected text"), std::string::npos) << r.log;
    // Shows that the reader went on past the bad authenticators to the host part, so the search
    // for the secret covers messages from there too.
    EXPECT_NE(r.log.find("failed to parse <coproc>"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(secret), std::string::npos) << r.log;

    // Nor when the whole file is read for the running job and fails.
    CURRENT_TEMP_DIR slot;
    // Removing 20 characters takes away the 17 of the final closing line and the last 3 before it,
    // so the file ends in the middle of the closing tag of global_preferences.
    slot.write("init_data.xml", document.substr(0, document.size() - 20));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ganto_parse_init_data_file(), ERR_XML_PARSE);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Can't parse init data file init_data.xml (-112)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// With no file in the directory the call fails, yet the process-wide record stays available and
// carries a period of 300. A file that merely lacks the element gives 0 instead, as the next test
// checks.
TEST(InitDataProcessCopy, MissingFileMeansStandaloneWithTheDefaultPeriod) {
    CURRENT_TEMP_DIR slot;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ganto_parse_init_data_file(), ERR_FOPEN);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" Can't open init data file - running in standalone mode\n"),
              std::string::npos)
        << log;
    auto copy = std::make_unique<APP_INIT_DATA>();
    ASSERT_EQ(ganto_get_init_data_p(copy.get()), 0);
    EXPECT_EQ(copy->checkpoint_period, 300);
    EXPECT_EQ(ganto_get_init_data_p(nullptr), ERR_NULL);
}

TEST(InitDataProcessCopy, ReadsTheSlotsFileAndHandsOutCopies) {
    CURRENT_TEMP_DIR slot;
    slot.write("init_data.xml", fixture("full_init_data.xml"));
    ASSERT_EQ(ganto_parse_init_data_file(), 0);
    auto copy = std::make_unique<APP_INIT_DATA>();
    ASSERT_EQ(ganto_get_init_data(*copy), 0);
    EXPECT_EQ(copy->slot, 3);
    EXPECT_EQ(copy->checkpoint_period, 600);
    EXPECT_EQ(copy->host_info.coprocs.entry_count, 4);
    // Compares the copy with the process-wide record itself, after the pointer-free getter has
    // filled it.
    EXPECT_TRUE(*copy == aid);

    // A file without checkpoint_period leaves 0 for the runtime to replace.
    slot.write("init_data.xml", "<app_init_data><slot>5</slot></app_init_data>");
    ASSERT_EQ(ganto_parse_init_data_file(), 0);
    ASSERT_EQ(ganto_get_init_data_p(copy.get()), 0);
    EXPECT_EQ(copy->slot, 5);
    EXPECT_EQ(copy->checkpoint_period, 0);
    // Down from 4 to 1: the second file replaces the earlier coprocessor list, and a record
    // without a host element still has one entry.
    EXPECT_EQ(copy->host_info.coprocs.entry_count, 1);
}

// Clearing the source after the copy shows that the text is not shared between the two records.
TEST(InitDataCopy, CopiesOwnTheirProjectPreferences) {
    auto source = std::make_unique<APP_INIT_DATA>();
    source->project_preferences = "<project_preferences>\n<a/>\n</project_preferences>\n";
    source->slot = 2;
    auto copy = std::make_unique<APP_INIT_DATA>();
    copy->copy(*source);
    source->project_preferences.reset();
    ASSERT_TRUE(copy->project_preferences.has_value());
    EXPECT_EQ(copy->slot, 2);
    *copy = *copy;
    // Assigning the record to itself must keep the text; an assignment that released the old value
    // before copying would lose it.
    EXPECT_EQ(*copy->project_preferences, "<project_preferences>\n<a/>\n</project_preferences>\n");
}

}  // namespace
