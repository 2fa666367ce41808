// The init data record, its reader, and the process-wide copy `aid`.
// Log lines here never carry a value of the document: it holds the user's
// authenticator and proxy passwords.
#include "api/app_init_data.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/msg_prefix.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/record_xml_fields.h"
#include "lib/stream_line.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr double STANDALONE_CHECKPOINT_PERIOD = 300;

// Serialises replacing `aid` against copying it.
std::mutex aid_mutex;

// Emptying one plain field, chosen by its type.
template <typename T, typename V>
void set_empty(T& field, const V& empty) {
    field = empty;
}

template <std::size_t N>
void set_empty(char (&field)[N], const char*) {
    field[0] = '\0';
}

// The project preferences are a nested element (parse_nested).
bool parse_field(XML_PARSER&, const char*, std::optional<std::string>&) { return false; }

bool parse_scalar(XML_PARSER& xp, APP_INIT_DATA& a) {
#define INIT_DATA_FIELD(how, field, empty) \
    if (parse_field(xp, #field, a.field)) return true;
#include "api/app_init_data_fields.def"
#undef INIT_DATA_FIELD
    return false;
}

int read_project_preferences(MIOFILE& in, APP_INIT_DATA& a) {
    char* text = nullptr;
    int retval = dup_element(in, "project_preferences", &text);
    if (retval) return retval;
    a.project_preferences = std::string(text);
    std::free(text);
    return 0;
}

// Nested records; `handled` tells whether the tag was one of them.
int parse_nested(XML_PARSER& xp, APP_INIT_DATA& a, bool& handled) {
    handled = true;
    const char* tag = xp.current_item;
    if (std::strcmp(tag, "project_preferences") == 0) {
        return read_project_preferences(*xp.input, a);
    }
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

// The machine's name is made from the whole result name, so a result name
// that cannot be read whole (longer than its field, or not closed) must stop
// the reading: left empty, it would give every such job the same machine.
bool is_result_name(const XML_PARSER& xp) {
    return std::strcmp(xp.current_item, "result_name") == 0;
}

std::string result_name_refusal() {
    return "the result name cannot be read whole (it may have at most " +
           std::to_string(sizeof(APP_INIT_DATA::result_name) - 1) + " characters)";
}

// Stray text may be the remains of a broken credential element, so only its
// length is shown.
void report_stray_text(const char* text) {
    std::fprintf(stderr, "unexpected text in init_data.xml: [%zu characters not shown]\n",
                 std::strlen(text));
}

// Where reading stopped, by line and element name only (never a value):
// "init_data.xml, line 12, after <slot>: the file ends before </app_init_data>".
void report_stop(int line, const std::string& last_tag, const char* why) {
    std::string after = last_tag.empty() ? "" : ", after <" + last_tag + ">";
    std::fprintf(stderr, "%s, line %d%s: %s\n", INIT_DATA_FILE, line, after.c_str(), why);
}

// A document read to its end tag, or to the end of the file, may still not
// be well formed; its problem is named by line and element.
bool refuse_malformed(XML_PARSER& xp) {
    XML_STRUCTURE_PROBLEM structure;
    if (!xp.structure_problem(structure)) return false;
    report_stop(structure.line, "", structure.what.c_str());
    return true;
}

}  // namespace

APP_INIT_DATA aid;

APP_INIT_DATA::APP_INIT_DATA() { clear(); }

void APP_INIT_DATA::clear() {
#define INIT_DATA_FIELD(how, field, empty) set_empty(field, empty);
#include "api/app_init_data_fields.def"
#undef INIT_DATA_FIELD
    // Nested records are emptied completely, so that nothing of an earlier
    // document survives a re-read.
    host_info.clear_host_info();
    host_info.coprocs.clear();
    for (OPENCL_CPU_PROP& prop : host_info.opencl_cpu_prop) prop.clear();
    proxy_info.clear();
    global_prefs = GLOBAL_PREFS();
}

void APP_INIT_DATA::copy(const APP_INIT_DATA& other) { *this = other; }

int parse_init_data_file(FILE* in, APP_INIT_DATA& a) {
    MIOFILE mf;
    mf.init_file(in);
    XML_PARSER xp(&mf);
    xp.check_structure();
    if (!xp.parse_start("app_init_data")) {
        std::fprintf(stderr, "no start tag in app init data\n");
        report_stop(stream_line_number(in), "", "the document does not begin with <app_init_data>");
        return ERR_XML_PARSE;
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
        if (std::strcmp(xp.current_item, "/app_init_data") == 0) {
            return refuse_malformed(xp) ? ERR_XML_PARSE : 0;
        }
        last_tag = xp.current_item;
        if (is_result_name(xp)) {
            if (parse_field(xp, "result_name", a.result_name)) continue;
            const int line = stream_line_number(in);
            if (!refuse_malformed(xp)) {
                report_stop(line, last_tag, result_name_refusal().c_str());
            }
            return ERR_XML_PARSE;
        }
        bool handled = false;
        int retval = parse_nested(xp, a, handled);
        if (retval) {
            report_stop(stream_line_number(in), last_tag, "the element cannot be read");
            return retval;
        }
        if (handled || parse_scalar(xp, a)) continue;
        xp.skip_unexpected(xp.current_item, false, "parse_init_data_file");
    }
    const char* why = std::feof(in) ? "the file ends before </app_init_data>"
                                    : "an item is too long to read (over 4095 characters)";
    const int line = stream_line_number(in);
    if (!refuse_malformed(xp)) {
        std::fprintf(stderr, "parse_init_data_file: no end tag\n");
        report_stop(line, last_tag, why);
    }
    return ERR_XML_PARSE;
}

int ganto_parse_init_data_file() {
    // Read into a fresh record and replace `aid` in one step, so that a copy
    // taken meanwhile sees either the old or the new data.
    auto fresh = std::make_unique<APP_INIT_DATA>();
    fresh->checkpoint_period = STANDALONE_CHECKPOINT_PERIOD;
    char prefix[256];
    int retval = ERR_FOPEN;
    SCOPED_FILE file;
    if (ganto_file_exists(INIT_DATA_FILE)) file.reset(ganto_fopen(INIT_DATA_FILE, "r"));
    if (!file) {
        std::fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                     ganto_msg_prefix(prefix, sizeof prefix));
    } else {
        retval = parse_init_data_file(file.get(), *fresh);
        if (retval) {
            std::fprintf(stderr, "%s Can't parse init data file init_data.xml (%d)\n",
                         ganto_msg_prefix(prefix, sizeof prefix), retval);
        }
    }
    std::lock_guard<std::mutex> lock(aid_mutex);
    aid = *fresh;
    return retval;
}

int ganto_get_init_data_p(APP_INIT_DATA* out) {
    if (!out) return ERR_NULL;
    std::lock_guard<std::mutex> lock(aid_mutex);
    *out = aid;
    return 0;
}

int ganto_get_init_data(APP_INIT_DATA& out) { return ganto_get_init_data_p(&out); }
