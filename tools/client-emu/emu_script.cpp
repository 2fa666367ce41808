// Parsing of control actions and script files.
#include "tools/client-emu/emu_script.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

// One row ties a kind to the word that users type and to the message sent to the job. A null
// message marks an action that the client carries out itself.
struct KIND_NAME {
    CONTROL_KIND kind;
    const char* name;
    const char* message;
};

// Searched by name when parsing and by kind in control_name and control_message. A new
// CONTROL_KIND needs a row here, or its name is refused as unknown.
const KIND_NAME KINDS[] = {
    {CONTROL_KIND::suspend, "suspend", "<suspend/>"},
    {CONTROL_KIND::resume, "resume", "<resume/>"},
    {CONTROL_KIND::quit, "quit", "<quit/>"},
    {CONTROL_KIND::abort, "abort", "<abort/>"},
    {CONTROL_KIND::reread, "reread", "<reread_app_info/>"},
    {CONTROL_KIND::network_available, "network_available", "<network_available/>"},
    {CONTROL_KIND::suspend_network, "suspend_network", nullptr},
    {CONTROL_KIND::resume_network, "resume_network", nullptr},
    {CONTROL_KIND::stop_heartbeat, "stop_heartbeat", nullptr},
    {CONTROL_KIND::start_heartbeat, "start_heartbeat", nullptr},
    {CONTROL_KIND::vanish, "vanish", nullptr},
    {CONTROL_KIND::kill, "kill", nullptr},
    {CONTROL_KIND::crash, "crash", nullptr},
};

// The same names are spelled out again in reread_pref_names for messages, so the two lists must
// change together.
const char* const REREAD_PREFS[] = {"cpu_usage_limit", "max_bytes_sec_up", "max_bytes_sec_down",
                                    "daily_xfer_limit_mb", "checkpoint_period"};

std::string trim(const std::string& s) {
    auto first = s.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep; returning here keeps npos out of the arithmetic
    // below.
    if (first == std::string::npos) return "";
    auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool known_pref(const std::string& name) {
    for (const char* p : REREAD_PREFS) {
        if (name == p) return true;
    }
    return false;
}

// Splits the text at commas and appends one change for each item. Items before a bad one are
// already in `out` when it returns false, and a name given twice is kept twice, in order.
bool parse_pref_changes(const std::string& args, std::vector<PREF_CHANGE>& out,
                        std::string& error) {
    std::size_t start = 0;
    // With "cpu_usage_limit=50,checkpoint_period=60" the comma is at 18, so the second item starts
    // at 19. The bound includes size() so that a trailing comma yields an empty item, which is
    // refused.
    while (start <= args.size()) {
        std::size_t comma = args.find(',', start);
        std::string item = trim(
            args.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::size_t eq = item.find('=');
        PREF_CHANGE change;
        if (eq != std::string::npos) change.name = trim(item.substr(0, eq));
        // The missing "=" is tested first: eq + 1 would wrap to 0 for npos and take the whole item
        // as the value.
        if (eq == std::string::npos || !known_pref(change.name) ||
            !parse_number(trim(item.substr(eq + 1)), change.value) || change.value < 0) {
            error = "bad preference change '" + item +
                    "' (expected name=value, names: " + reread_pref_names() + ")";
            return false;
        }
        out.push_back(change);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Text left over, as in "5x", stops the end pointer early, and "abc" leaves it at the start;
    // both are refused. The finite test refuses "inf", "nan" and an overflow such as "1e999".
    // `out` changes only on success.
    if (*end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

const char* control_name(CONTROL_KIND kind) {
    for (const auto& k : KINDS) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

const char* control_message(CONTROL_KIND kind) {
    for (const auto& k : KINDS) {
        if (k.kind == kind) return k.message;
    }
    return nullptr;
}

const char* reread_pref_names() {
    return "cpu_usage_limit, max_bytes_sec_up, max_bytes_sec_down, daily_xfer_limit_mb, "
           "checkpoint_period";
}

// Splits at the first colon, space or tab, so "reread:cpu_usage_limit=50" gives the name "reread"
// and the rest as arguments. `out` may be partly filled when it returns false, and `at` is left
// alone for parse_timed_action to set.
bool parse_control_action(const std::string& text, CONTROL_ACTION& out, std::string& error) {
    std::string action = trim(text);
    std::size_t sep = action.find_first_of(": \t");
    std::string name = action.substr(0, sep);
    std::string args = sep == std::string::npos ? "" : trim(action.substr(sep + 1));
    for (const auto& k : KINDS) {
        if (name != k.name) continue;
        out.kind = k.kind;
        // Emptied first because parse_pref_changes appends, and a reused action would otherwise
        // keep old changes.
        out.prefs.clear();
        out.text = action;
        // A bare "reread" is valid: it asks the job to read the file again with no preference
        // changed.
        if (k.kind == CONTROL_KIND::reread && !args.empty()) {
            return parse_pref_changes(args, out.prefs, error);
        }
        if (!args.empty()) {
            error = "'" + name + "' takes no arguments";
            return false;
        }
        return true;
    }
    error = "unknown action '" + name + "'";
    return false;
}

bool parse_timed_action(const std::string& text, CONTROL_ACTION& out, std::string& error) {
    std::string timed = trim(text);
    std::size_t sep = timed.find_first_of(": \t");
    double at = 0;
    // Only the first separator ends the time: "30:reread:cpu_usage_limit=50" gives 30 and passes
    // "reread:cpu_usage_limit=50" on, with its own colon intact.
    if (sep == std::string::npos || !parse_number(timed.substr(0, sep), at) || at < 0) {
        error = "bad timed action '" + timed + "' (expected SECONDS:ACTION)";
        return false;
    }
    if (!parse_control_action(timed.substr(sep + 1), out, error)) return false;
    out.at = at;
    return true;
}

// Appends to `out`, so actions already there stay, as do those read before a bad line. They come
// in file order, not time order.
bool read_script_file(const std::string& path, std::vector<CONTROL_ACTION>& out,
                      std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read script file " + path;
        return false;
    }
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches what an editor
    // shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // A "#" starts a comment anywhere in the line, so no action can contain one. Without one,
        // find gives npos and the whole line is kept.
        std::string content = trim(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        CONTROL_ACTION action;
        if (!parse_timed_action(content, action, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
        out.push_back(action);
    }
    return true;
}
