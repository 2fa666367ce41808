// Reading the job description "vbox_job.xml" into the job's
// configuration, and its port-forwarding rules, with every problem found on
// the way.
#include "vmcradle/job_description.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/stream_line.h"
#include "lib/xml_parser.h"
#include "vmcradle/log_line.h"
#include "vmcradle/shared_dir.h"

namespace {

// A run of rules ends at the last TCP port, so that a wild nports can neither
// overflow a port number nor exhaust memory.
constexpr int MAX_PORT = 65535;

// A value that holds an element, or that the file ends in; in a document
// refused as not well formed, this is what the refusal already tells.
const char* const VALUE_UNREADABLE = "its value is no text (it holds an element, or the file ends)";

// A value as the problem quotes it: at most 40 characters.
std::string quoted(const std::string& value) {
    if (value.size() <= 40) return "'" + value + "'";
    return "'" + value.substr(0, 37) + "...'";
}

std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One pass over a document: the parser, where it is and what it found.
class JOB_READER {
public:
    JOB_READER(XML_PARSER& xp, VBOX_JOB_CONFIG& config, std::vector<JOB_PROBLEM>& problems)
        : xp_(xp), config_(config), problems_(problems) {}

    // Offers the current start tag to every element; false when unknown.
    bool read_element(const std::string& name);
    void unknown_element(const std::string& name);
    void text_outside_elements(const char* text);
    // Closes an unknown element when `closing` ends the innermost one open.
    bool close_unknown(const std::string& closing);
    // One <port_forward> element, after its start tag.
    void read_rule() {
        read_rules(job_element(&VBOX_JOB_CONFIG::port_forwards), config_.port_forwards);
    }

private:
    void problem(bool error, const std::string& element, const std::string& what,
                 const std::string& advice);
    bool read_value(const std::string& name, std::string& value);
    // One reader for each kind of field (job_description_fields.def).
    void read_text(const std::string& name, std::string& target);
    void read_memory(const std::string& name, std::string& target);
    void read_duration(const std::string& name, double& target);
    void read_interval(const std::string& name, double& target);
    void read_flag(const std::string& name, bool& target);
    void read_port(const std::string& name, int& target);
    void read_rules(const std::string& name, std::vector<PORT_FORWARD>& rules);
    void read_names(const std::string& name, std::vector<std::string>& names);
    void read_name(const std::string& name, std::string& target);
    void read_seconds(const std::string& name, double& target, bool interval);
    void check_name_in_shared(const std::string& element, const std::string& value);

    XML_PARSER& xp_;
    VBOX_JOB_CONFIG& config_;
    std::vector<JOB_PROBLEM>& problems_;
    int element_line_ = 0;
    std::vector<std::string> unknown_open_;
};

void JOB_READER::problem(bool error, const std::string& element, const std::string& what,
                         const std::string& advice) {
    problems_.push_back(JOB_PROBLEM{error, element_line_, element, what, advice});
}

// The element's text, or false (with its problem noted) when the element
// holds elements of its own or the file ends inside it.
bool JOB_READER::read_value(const std::string& name, std::string& value) {
    if (xp_.parse_string(name.c_str(), value)) return true;
    problem(true, name, VALUE_UNREADABLE,
            "write the value as text: <" + name + ">value</" + name + ">");
    return false;
}

bool read_number(const std::string& text, double& value) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno != ERANGE && *end == '\0';
}

bool read_integer(const std::string& text, long& value) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno != ERANGE && *end == '\0';
}

// "<name/>" is on; otherwise a number, non-zero meaning on.
void JOB_READER::read_flag(const std::string& name, bool& target) {
    if (xp_.current_item == name + "/") {
        target = true;
        return;
    }
    std::string text;
    if (!read_value(name, text)) return;
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') {
        problem(true, name,
                (text.empty() ? std::string("an empty value") : quoted(text)) +
                    " is not a boolean; ignored, it stays " + (target ? "on" : "off"),
                "write <" + name + "/> or 1 for on, 0 for off");
        return;
    }
    target = number != 0;
}

void JOB_READER::read_duration(const std::string& name, double& target) {
    read_seconds(name, target, false);
}

void JOB_READER::read_interval(const std::string& name, double& target) {
    read_seconds(name, target, true);
}

// A number of seconds: finite, and not negative; an interval also over 0.
void JOB_READER::read_seconds(const std::string& name, double& target, bool interval) {
    std::string text;
    if (!read_value(name, text)) return;
    double value = 0;
    const std::string kept = "; ignored, it stays " + number_text(target);
    const std::string advice = interval ? "write the least number of seconds between snapshots"
                                        : "write the job's length in seconds, or leave it out";
    if (!read_number(text, value) || !std::isfinite(value)) {
        problem(true, name, quoted(text) + " is not a finite number" + kept, advice);
        return;
    }
    if (value < 0 || (interval && value == 0)) {
        problem(true, name,
                quoted(text) + " is out of range (" + (interval ? "over" : "at least") +
                    " 0 seconds)" + kept,
                advice);
        return;
    }
    target = value;
    if (!interval && value == 0) {
        problem(false, name, "0 means the job has no set length",
                "write the job's length in seconds, or leave the element out");
    } else if (interval && value < CHECKPOINT_INTERVAL_SENSIBLE) {
        problem(false, name,
                "a snapshot as often as every " + number_text(value) +
                    " s leaves the machine little time for anything else",
                "write " + number_text(CHECKPOINT_INTERVAL_SENSIBLE) + " seconds or more");
    }
}

void JOB_READER::read_port(const std::string& name, int& target) {
    std::string text;
    if (!read_value(name, text)) return;
    long value = 0;
    if (!read_integer(text, value) || value < 0 || value > MAX_PORT) {
        problem(true, name,
                quoted(text) + " is not a TCP port; ignored, it stays " + std::to_string(target),
                "write a port from 1 to 65535");
        return;
    }
    target = static_cast<int>(value);
}

// Passed on as written: VirtualBox judges it, and refuses what is out of
// its range; the maintainer is told before that.
void JOB_READER::read_memory(const std::string& name, std::string& target) {
    std::string text;
    if (!read_value(name, text)) return;
    target = text;
    long value = 0;
    const std::string range = "a whole number of MB from " + std::to_string(GUEST_MEMORY_MIN_MB) +
                              " to " + std::to_string(GUEST_MEMORY_MAX_MB);
    if (text.empty() || !read_integer(text, value) || text.find_first_of(".eE") != text.npos) {
        problem(true, name, quoted(text) + " is not a memory size; VirtualBox will refuse it",
                "write " + range);
    } else if (value < GUEST_MEMORY_MIN_MB || value > GUEST_MEMORY_MAX_MB) {
        problem(true, name,
                quoted(text) + " MB is outside what VirtualBox accepts; it will refuse it",
                "write " + range);
    }
}

void JOB_READER::check_name_in_shared(const std::string& element, const std::string& value) {
    if (value.empty() || is_shared_name_safe(value)) return;
    problem(true, element,
            quoted(value) + " is not a name inside the shared directory; it will be refused",
            "write a name relative to the shared directory, without '..'");
}

void JOB_READER::read_text(const std::string& name, std::string& target) {
    std::string value;
    if (read_value(name, value)) target = value;
}

void JOB_READER::read_names(const std::string& name, std::vector<std::string>& names) {
    std::string value;
    if (!read_value(name, value)) return;
    names.push_back(value);
    check_name_in_shared(name, value);
}

void JOB_READER::read_name(const std::string& name, std::string& target) {
    std::string value;
    if (!read_value(name, value)) return;
    target = value;
    check_name_in_shared(name, value);
}

bool JOB_READER::read_element(const std::string& name) {
    element_line_ = xp_.line();
#define JOB_FIELD(kind, element, member, default_value) \
    if (name == #element) {                             \
        read_##kind(name, config_.member);              \
        return true;                                    \
    }
#include "vmcradle/job_description_fields.def"
#undef JOB_FIELD
    return false;
}

void JOB_READER::unknown_element(const std::string& name) {
    element_line_ = xp_.line();
    problem(false, name, "unknown element; ignored",
            "see docs/job-description.md for the elements, or remove it");
    if (name.empty() || name.back() != '/') unknown_open_.push_back(name);
}

void JOB_READER::text_outside_elements(const char* text) {
    // The text of an unknown element was told with the element.
    if (!unknown_open_.empty()) return;
    element_line_ = xp_.line();
    problem(false, "", "text outside any element " + quoted(text) + "; ignored",
            "remove it, or put it in an element");
}

bool JOB_READER::close_unknown(const std::string& closing) {
    if (unknown_open_.empty() || closing != "/" + unknown_open_.back()) return false;
    unknown_open_.pop_back();
    return true;
}

// One <port_forward>, after its start tag: its children, then the rules.
void JOB_READER::read_rules(const std::string& name, std::vector<PORT_FORWARD>& rules) {
    PORT_FORWARD first;
    long nports = 1;
    bool dropped = false;
    const int rule_line = element_line_;
    for (;;) {
        if (xp_.read_tag()) return;
        const std::string child = xp_.current_item;
        if (child == "/" + name) break;
        element_line_ = xp_.line();
        const std::string element = name + "/" + child;
        if (child == "is_remote" || child == "is_remote/") {
            if (!xp_.parse_bool("is_remote", first.is_remote)) {
                problem(true, element, "not a boolean; ignored", "write <is_remote/>, 1 or 0");
            }
            continue;
        }
        if (child != "host_port" && child != "guest_port" && child != "nports") {
            problem(false, element, "unknown element; ignored",
                    "a rule holds host_port, guest_port, is_remote and nports");
            if (child.back() != '/') xp_.skip_unexpected(child.c_str(), false, name.c_str());
            continue;
        }
        std::string text;
        long value = 0;
        if (!read_value(child, text)) {
            dropped = true;
            continue;
        }
        const bool is_port = child != "nports";
        if (!read_integer(text, value) || (is_port && (value < 1 || value > MAX_PORT)) ||
            (!is_port && value < 1)) {
            problem(true, element, quoted(text) + " is out of range; the rule is dropped",
                    is_port ? "write a port from 1 to 65535" : "write a count of 1 or more");
            dropped = true;
            continue;
        }
        if (child == "host_port") first.host_port = static_cast<int>(value);
        if (child == "guest_port") first.guest_port = static_cast<int>(value);
        if (child == "nports") nports = value;
    }
    element_line_ = rule_line;
    if (dropped) return;
    if (!first.host_port || !first.guest_port) {
        problem(true, name,
                std::string("the rule has no ") + (first.host_port ? "guest_port" : "host_port") +
                    "; it is dropped",
                "give both host_port and guest_port");
        return;
    }
    if (std::max(first.host_port, first.guest_port) + nports - 1 > MAX_PORT) {
        problem(
            false, name,
            "the run of " + std::to_string(nports) + " ports passes port 65535; it is cut there",
            "lower nports");
    }
    for (long i = 0;
         i < nports && first.host_port + i <= MAX_PORT && first.guest_port + i <= MAX_PORT; ++i) {
        rules.push_back(PORT_FORWARD{static_cast<int>(first.host_port + i),
                                     static_cast<int>(first.guest_port + i), first.is_remote});
    }
}

// The path as a person can find it: relative names are given with the
// directory they are relative to.
std::string absolute_path(const char* path) {
    if (path[0] == '/') return path;
    char cwd[1024];
    if (!getcwd(cwd, sizeof(cwd))) return path;
    return std::string(cwd) + "/" + path;
}

// Why a job description that was found cannot be opened.
std::string open_problem(const char* path, int open_errno) {
    std::string where = absolute_path(path);
    if (open_errno == ENOENT) {
        size_t slash = where.rfind('/');
        return "no job description " + where.substr(slash + 1) + " in " +
               where.substr(0, slash == 0 ? 1 : slash) +
               "; vmcradle runs in a job's slot directory";
    }
    return "can't open the job description " + where + ": " + strerror(open_errno);
}

// Where reading stopped and why:
// "/slot/vbox_job.xml, line 3, after <os_name>: the file ends before </vbox_job>".
std::string stop_text(const char* path, int line, const std::string& last_tag, const char* why) {
    return "can't parse the job description " + absolute_path(path) + ", line " +
           std::to_string(line) + (last_tag.empty() ? "" : ", after <" + last_tag + ">") + ": " +
           why;
}

// A document the reader went through, or stopped in at its end, may still
// not be well formed: "<memory_size_mb>256</memory_size>" would otherwise
// give a machine without its memory size, refused only once it exists.
bool malformed(const char* path, XML_PARSER& xp, std::string& stop) {
    XML_STRUCTURE_PROBLEM structure;
    if (!xp.structure_problem(structure)) return false;
    stop = stop_text(path, structure.line, "", structure.what.c_str());
    return true;
}

const char* stop_reason(FILE* file) {
    return feof(file) ? "the file ends before </vbox_job>"
                      : "an item is too long to read (over 4095 characters)";
}

void forget_unreadable_values(std::vector<JOB_PROBLEM>& problems) {
    std::vector<JOB_PROBLEM> kept;
    for (JOB_PROBLEM& p : problems) {
        if (p.what != VALUE_UNREADABLE) kept.push_back(std::move(p));
    }
    problems.swap(kept);
}

int read_document(const char* path, FILE* file, VBOX_JOB_CONFIG& config,
                  std::vector<JOB_PROBLEM>& problems, std::string& stop) {
    MIOFILE mf;
    mf.init_file(file);
    XML_PARSER xp(&mf);
    xp.check_structure();
    if (!xp.parse_start("vbox_job")) {
        stop = stop_text(path, stream_line_number(file), "",
                         "the document does not begin with <vbox_job>");
        return ERR_XML_PARSE;
    }
    JOB_READER reader(xp, config, problems);
    std::string last_tag = "vbox_job";
    while (!xp.read_tag()) {
        if (!xp.item_is_tag) {
            reader.text_outside_elements(xp.current_item);
            continue;
        }
        const std::string tag = xp.current_item;
        if (tag == "/vbox_job") {
            if (!malformed(path, xp, stop)) return 0;
            forget_unreadable_values(problems);
            return ERR_XML_PARSE;
        }
        // A closing tag here ends an unknown element, or follows a value
        // that could not be read (its problem is noted).
        if (tag[0] == '/') {
            (void)reader.close_unknown(tag);
            continue;
        }
        last_tag = tag;
        std::string name = tag;
        if (name.back() == '/') name.pop_back();
        if (!reader.read_element(name)) reader.unknown_element(tag);
    }
    forget_unreadable_values(problems);
    const char* why = stop_reason(file);
    const int line = stream_line_number(file);
    if (!malformed(path, xp, stop)) stop = stop_text(path, line, last_tag, why);
    return ERR_XML_PARSE;
}

}  // namespace

std::string job_problem_text(const JOB_PROBLEM& p) {
    std::string text;
    if (p.line > 0) text = "line " + std::to_string(p.line);
    if (!p.element.empty()) text += (text.empty() ? "<" : ", <") + p.element + ">";
    text += (text.empty() ? "" : ": ") + p.what;
    if (!p.advice.empty()) text += " (" + p.advice + ")";
    return text;
}

int read_job_description(const char* path, VBOX_JOB_CONFIG& config,
                         std::vector<JOB_PROBLEM>& problems, std::string& stop) {
    errno = 0;
    // A directory opens but reads nothing; it is named for what it is.
    const bool directory = is_dir_follow_symlinks(path);
    SCOPED_FILE file(directory ? nullptr : ganto_fopen(path, "r"));
    if (!file) {
        int open_errno = directory ? EISDIR : errno ? errno : ENOENT;
        stop = open_problem(path[0] ? path : "vbox_job.xml", open_errno);
        return ERR_FOPEN;
    }
    return read_document(path, file.get(), config, problems, stop);
}

int parse_job_file(VBOX_JOB_CONFIG& config) {
    std::string problem;
    return parse_job_file(config, problem);
}

// Every problem is a line of the log, which the rehearsal's summary shows.
int parse_job_file(VBOX_JOB_CONFIG& config, std::string& problem) {
    char path[1024];
    if (ganto_resolve_filename("vbox_job.xml", path, sizeof(path)) != 0) path[0] = '\0';
    std::vector<JOB_PROBLEM> problems;
    int retval = read_job_description(path, config, problems, problem);
    for (const JOB_PROBLEM& p : problems) {
        vmcradle_log("parse_job_file(): %s\n", job_problem_text(p).c_str());
    }
    if (retval == ERR_FOPEN) vmcradle_log("can't open job file %s\n", path);
    if (retval == ERR_XML_PARSE) vmcradle_log("parse_job_file(): %s\n", problem.c_str());
    return retval;
}

int VBOX_JOB_CONFIG::parse_port_forward(XML_PARSER& xp) {
    std::vector<JOB_PROBLEM> problems;
    JOB_READER reader(xp, *this, problems);
    reader.read_rule();
    int retval = 0;
    for (const JOB_PROBLEM& p : problems) {
        fprintf(stderr, "parse_port_forward: %s\n", job_problem_text(p).c_str());
        if (p.error) retval = ERR_XML_PARSE;
    }
    return retval;
}
