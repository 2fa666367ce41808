// Parsing the scripted guest's program.
#include "tools/vboxsim/guest_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tools/vboxsim/machine_state.h"
#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// Turns script text into a list of timed steps and finds the file such a script is read from. Each
// line is trimmed, may open with a time, and then names a command whose arguments parse_arguments
// checks, so that mistakes are reported with their line number before the guest runs. Words are
// consumed from the front of a shared "rest" string, which makes the order of the reads matter.
// The steps are sorted by time at the end.
const char* const SCRIPT_NAME = "vboxsim-guest";

// Carriage returns are trimmed too, so scripts with Windows line ends parse the same.
std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// Splits off the first blank-separated word of `rest`.
std::string take_word(std::string& rest) {
    rest = trim(rest);
    size_t blank = rest.find_first_of(" \t");
    // With no blank left, substr takes the whole string and rest becomes empty. From "cpu  0.5"
    // the word is "cpu" and rest is "0.5".
    std::string word = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : trim(rest.substr(blank));
    return word;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash before any character other than n or t yields that character, so two
        // backslashes give one, and a backslash before a leading blank keeps the blank that
        // trimming would remove. A single backslash at the end stays as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool read_number(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // The whole word must be a number: "5s" is refused. The value is overwritten even when false
    // is returned.
    return !word.empty() && end && *end == '\0';
}

// A file name inside the shared folder: relative, without "..".
bool is_safe_name(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::istringstream parts(name);
    std::string part;
    // Refuses the parts that write_guest_file would refuse later, while the line number can still
    // be reported.
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// Expects an empty problem on entry, since success is judged by it still being empty. The rest is
// a copy, so the caller's string is not consumed.
bool parse_arguments(GUEST_STEP& step, std::string rest, std::string& problem) {
    const std::string& c = step.command;
    if (c == "log" || c == "vboxlog" || c == "floppy-write") {
        step.text = unescape(rest);
        if (c == "vboxlog" && step.text.empty()) problem = "vboxlog needs a text";
    } else if (c == "write" || c == "append" || c == "trickle") {
        step.name = take_word(rest);
        step.text = unescape(rest);
        if (!is_safe_name(step.name)) problem = "a file name inside the shared folder is needed";
    } else if (c == "progress") {
        if (!read_number(take_word(rest), step.value)) problem = "progress needs a fraction";
        // Reading the fraction has already shortened rest: "progress 0.5" leaves nothing and gets
        // the default name.
        step.name = rest.empty() ? "progress.txt" : take_word(rest);
        if (!is_safe_name(step.name)) problem = "a file name inside the shared folder is needed";
    } else if (c == "complete" || c == "floppy-read") {
        step.name = rest.empty() ? (c == "complete" ? "completed" : "") : take_word(rest);
        // An empty name passes on purpose: floppy-read may come without a file, while complete has
        // its default by now.
        if (!step.name.empty() && !is_safe_name(step.name)) {
            problem = "a file name inside the shared folder is needed";
        }
    } else if (c == "cpu") {
        if (!read_number(take_word(rest), step.value) || step.value < 0 || step.value > 1) {
            problem = "cpu needs a rate from 0 to 1";
        }
    } else if (c == "net") {
        // The operands run left to right, so "net 1000 500" puts 1000 in value and 500 in value2.
        if (!read_number(take_word(rest), step.value) ||
            !read_number(take_word(rest), step.value2) || step.value < 0 || step.value2 < 0) {
            problem = "net needs two byte rates";
        }
    } else if (c == "state") {
        step.name = take_word(rest);
        MACHINE_STATE state;
        if (!parse_state(step.name, state)) problem = "state needs a state name";
        // -1 marks that no seconds were given; it cannot be mistaken for a given number, as
        // negative ones are refused.
        step.value = -1;
        if (!rest.empty() && (!read_number(take_word(rest), step.value) || step.value < 0)) {
            problem = "state needs its seconds";
        }
    } else if (c != "poweroff" && c != "crash" && c != "guru") {
        problem = "unknown command '" + c + "'";
    }
    // Only commands that take all their words out of rest are checked, so "poweroff now" is
    // refused. For "log" or "write" the rest is the text itself and is still there.
    if (problem.empty() && !rest.empty() &&
        (c == "poweroff" || c == "crash" || c == "guru" || c == "cpu" || c == "net" ||
         c == "complete" || c == "floppy-read" || c == "progress")) {
        problem = "unexpected text '" + rest + "'";
    }
    return problem.empty();
}

}  // namespace

bool parse_guest_script(const std::string& text, GUEST_SCRIPT& script, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    // Carried from line to line: after "at 10", "after 5" means 15, and a following line without a
    // time also runs at 15.
    double time = 0;
    int number = 0;
    // Steps of an earlier parse are dropped first. After a failure the list holds the lines read
    // so far, so it is of use only when true is returned.
    script.steps.clear();
    while (std::getline(lines, line)) {
        // Blank lines and comments count too, so that messages give the line number an editor
        // shows.
        ++number;
        std::string rest = trim(line);
        if (rest.empty() || rest[0] == '#') continue;
        GUEST_STEP step;
        step.line = number;
        std::string word = take_word(rest);
        if (word == "at" || word == "after") {
            double value = 0;
            if (!read_number(take_word(rest), value) || value < 0) {
                error =
                    "line " + std::to_string(number) + ": '" + word + "' needs a number of seconds";
                return false;
            }
            time = word == "at" ? value : time + value;
            word = take_word(rest);
        }
        step.at = time;
        step.command = word;
        std::string problem;
        if (word.empty()) problem = "a command is missing";
        // A missing command skips the argument check, which would replace the message with one
        // about an unknown command.
        if (!problem.empty() || !parse_arguments(step, rest, problem)) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        script.steps.push_back(step);
    }
    // "at" may go back in time, so the steps need sorting; a stable sort keeps steps of the same
    // moment in line order.
    std::stable_sort(script.steps.begin(), script.steps.end(),
                     [](const GUEST_STEP& a, const GUEST_STEP& b) { return a.at < b.at; });
    return true;
}

std::string find_guest_script(const MACHINE_CONFIG& machine, const std::string& home) {
    const char* configured = std::getenv("VBOXSIM_GUEST_SCRIPT");
    // A configured path wins without a test that the file exists; an empty variable counts as
    // unset.
    if (configured != nullptr && *configured != '\0') return absolute_path(configured);
    std::vector<std::string> candidates = {join_path(machine.folder(), SCRIPT_NAME)};
    if (!machine.shared_folders.empty()) {
        candidates.push_back(join_path(machine.shared_folders[0].host_path, SCRIPT_NAME));
    }
    candidates.push_back(join_path(home, SCRIPT_NAME));
    for (const std::string& path : candidates) {
        // The first candidate that is a file wins, so a script in the machine folder hides those
        // in the shared folder and the home.
        if (is_file_follow_symlinks(path.c_str())) return path;
    }
    return std::string();
}

// A new command that only changes rates must be added here too, or a guest restored from a
// snapshot would not apply it again.
bool is_setting_step(const GUEST_STEP& step) {
    return step.command == "cpu" || step.command == "net";
}

}  // namespace vboxsim
