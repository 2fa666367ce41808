// The control file of the VirtualBox stand-in: settings and injected faults.
#include "tools/vboxsim/sim_faults.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_lock.h"

namespace vboxsim {

namespace {

// Reads the control file line by line, turning settings into SIM_SETTINGS and the matching fail
// and hang entries into the faults of one call. Entries may carry a count, so apply_control_file
// makes two passes: a first without the lock, and, if a counted entry matched, a second under the
// home lock that lowers the count and rewrites the file. control_file_settings reads settings
// alone and changes nothing on disk. report_injected_failure later prints a chosen failure as
// VBoxManage would.
struct PARSED_LINE {
    std::vector<std::string> words;
    std::vector<size_t> word_starts;  // offsets of the words in the line
};

// Keeps the offset of each word beside its text, so that later steps can cut the original line and
// preserve its spacing. A blank line gives no words.
PARSED_LINE split_words(const std::string& line) {
    PARSED_LINE parsed;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        parsed.words.push_back(line.substr(start, i - start));
        parsed.word_starts.push_back(start);
    }
    return parsed;
}

// The rest of the line from word `index` on, with \n and \\ read as escapes.
std::string rest_of_line(const std::string& line, const PARSED_LINE& parsed, size_t index) {
    if (index >= parsed.words.size()) return std::string();
    std::string raw = line.substr(parsed.word_starts[index]);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both characters of an escape are consumed at once, so \\n comes out as a backslash and
        // the letter n, not as a line break. A backslash before another character, or at the end,
        // stays as it is.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == '\\')) {
            text += raw[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// A target is "*", a command, or "command:action". "controlvm" matches that command with whatever
// action, "controlvm:poweroff" only with that one. "version" is accepted for "--version".
bool target_matches(const std::string& target, const std::string& command,
                    const std::string& action) {
    if (target == "*") return true;
    std::string wanted_command = target;
    std::string wanted_action;
    size_t colon = target.find(':');
    if (colon != std::string::npos) {
        wanted_command = target.substr(0, colon);
        wanted_action = target.substr(colon + 1);
    }
    bool is_version = command == "--version";
    bool command_ok = wanted_command == command || (is_version && wanted_command == "version");
    return command_ok && (wanted_action.empty() || wanted_action == action);
}

// A hang of "forever" lasts until the caller kills the call (a year).
constexpr double FOREVER = 365.0 * 86400;

bool parse_hang_seconds(const std::string& text, double& value);

// Requires the number to fill the whole text: "1.5" passes, "1.5x" fails because strtod stops at
// the x. `value` is written either way, so callers use it only after true.
bool parse_double(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

bool parse_hang_seconds(const std::string& text, double& value) {
    if (text != "forever") return parse_double(text, value);
    value = FOREVER;
    return true;
}

// A count field: "always" (-1) or a positive number; 0 when unreadable.
long parse_count(const std::string& text) {
    // Zero can mean unreadable because a count of 0 is not valid; "0", "-2" and "3x" all end
    // there. Callers test for 0 before they use the sign.
    if (text == "always") return -1;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return (!text.empty() && end && *end == '\0' && value > 0) ? value : 0;
}

// Zero stands for a kind without a fixed code; read_failure then tries the word as "output" or as
// a hexadecimal code.
uint32_t failure_code(const std::string& kind) {
    if (kind == "session-lock") return VBOX_E_INVALID_OBJECT_STATE;
    if (kind == "no-service") return CO_E_SERVER_EXEC_FAILURE;
    if (kind == "rpc-unavailable") return RPC_S_SERVER_UNAVAILABLE;
    if (kind == "call-failed") return NS_ERROR_CALL_FAILED;
    if (kind == "not-ready" || kind == "not-ready-after-answer") return E_ACCESSDENIED;
    if (kind == "no-service-xpcom") return NS_ERROR_FACTORY_NOT_REGISTERED;
    return 0;
}

// "0x80004005" becomes kind "code" with that value. The prefix is checked by hand, since strtoul
// in base 16 would also take digits without it, and the length test rejects a bare "0x".
bool read_failure(const std::string& kind, INJECTED_FAILURE& failure) {
    failure.kind = kind;
    failure.code = failure_code(kind);
    if (failure.code != 0 || kind == "output") return true;
    char* end = nullptr;
    unsigned long code = std::strtoul(kind.c_str(), &end, 16);
    if (kind.size() < 3 || kind.compare(0, 2, "0x") != 0 || !end || *end != '\0') return false;
    failure.kind = "code";
    failure.code = static_cast<uint32_t>(code);
    return true;
}

// One pass over the file for one call. The same class serves for looking and for taking, so both
// passes choose entries by the same rules; `consume` decides whether counts go down. A reader
// keeps what it has already matched, so each pass needs a new one.
class CONTROL_FILE_READER {
public:
    CONTROL_FILE_READER(CONTEXT& ctx, const std::string& command, const std::string& action,
                        bool consume)
        : ctx_(ctx), command_(command), action_(action), consume_(consume) {}

    // Returns the file text with consumed counts taken off.
    std::string process(const std::string& text) {
        std::string rewritten;
        std::istringstream lines(text);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            // A line comes back as it was, with a lower count, or as an empty string when it is
            // used up, so joining the results gives the new file with comments and unknown lines
            // intact.
            rewritten += handle_line(line, number);
        }
        return rewritten;
    }

    bool counted_match() const { return counted_match_; }
    void quiet() { quiet_ = true; }
    CALL_FAULTS faults() const { return faults_; }

private:
    std::string handle_line(const std::string& line, int number);
    bool handle_setting(const std::string& line, const PARSED_LINE& p);
    std::string handle_counted(const std::string& line, const PARSED_LINE& p, int number);
    void warn(int number, const std::string& what) {
        // The consuming pass stays silent because the first pass has already warned about the same
        // file.
        if (!consume_ && !quiet_) {
            std::fprintf(stderr, "%s: warning: vboxsim-faults line %d: %s\n", ctx_.program.c_str(),
                         number, what.c_str());
        }
    }

    CONTEXT& ctx_;
    std::string command_;
    std::string action_;
    bool consume_;
    bool quiet_ = false;
    // Set when an entry with a finite count matched, which is what makes the locked second pass
    // necessary; "always" entries leave it false.
    bool counted_match_ = false;
    bool failure_taken_ = false;
    bool hang_taken_ = false;
    CALL_FAULTS faults_;
};

std::string CONTROL_FILE_READER::handle_line(const std::string& line, int number) {
    PARSED_LINE p = split_words(line);
    if (p.words.empty() || p.words[0][0] == '#') return line + "\n";
    // Settings come first; a line that handle_setting does not accept goes on to the fail and hang
    // check and, failing that, to the warning.
    if (handle_setting(line, p)) return line + "\n";
    if (p.words[0] == "fail" || p.words[0] == "hang") return handle_counted(line, p, number);
    warn(number, "unknown directive '" + p.words[0] + "'");
    return line + "\n";
}

bool CONTROL_FILE_READER::handle_setting(const std::string& line, const PARSED_LINE& p) {
    SIM_SETTINGS& s = ctx_.settings;
    const std::string& key = p.words[0];
    struct FLAG {
        const char* name;
        // A pointer to member lets one loop set whichever switch the name selects. The switches
        // take no value: naming one turns it on, and removing the line is the way to turn it off.
        bool SIM_SETTINGS::*member;
    };
    static const FLAG FLAGS[] = {
        {"no-guest-additions", &SIM_SETTINGS::no_guest_additions},
        {"hostinfo-no-processor-count", &SIM_SETTINGS::hostinfo_no_processor_count},
        {"vboxdrv-warning", &SIM_SETTINGS::vboxdrv_warning},
        {"no-extpack", &SIM_SETTINGS::no_extpack},
        {"no-pid", &SIM_SETTINGS::no_pid},
        {"stuck-starting", &SIM_SETTINGS::stuck_starting},
        {"refuse-poweroff", &SIM_SETTINGS::refuse_poweroff},
        {"ignore-poweroff", &SIM_SETTINGS::ignore_poweroff},
        {"guru-meditation", &SIM_SETTINGS::guru_meditation},
    };
    for (const FLAG& flag : FLAGS) {
        if (key == flag.name) {
            s.*flag.member = true;
            return true;
        }
    }
    double value = 0;
    double second = 0;
    if (key == "version" && p.words.size() >= 2) {
        s.version_text = p.words[1];
    } else if (key == "log-marker" && p.words.size() >= 2) {
        // Markers add up over several lines, while the other valued settings keep the last line
        // read. The rest of the line is used, so a marker may contain blanks.
        s.log_markers.push_back(rest_of_line(line, p, 1));
    } else if (key == "start-fail" && p.words.size() >= 2) {
        s.start_fail_marker = p.words[1];
    } else if (key == "time-scale" && p.words.size() >= 2 && parse_double(p.words[1], value) &&
               value > 0) {
        s.time_scale = value;
    } else if (key == "cpu-rate" && p.words.size() >= 2 && parse_double(p.words[1], value) &&
               value >= 0) {
        // The rate is capped at 1, so 2.5 becomes 1.
        s.cpu_rate = value > 1 ? 1 : value;
    } else if (key == "net-rate" && p.words.size() >= 3 && parse_double(p.words[1], value) &&
               parse_double(p.words[2], second) && value >= 0 && second >= 0) {
        s.net_rx_rate = value;
        s.net_tx_rate = second;
    } else {
        // Reached by a known key with a bad value as well: "time-scale 0" changes nothing and is
        // reported as an unknown directive.
        return false;
    }
    return true;
}

std::string CONTROL_FILE_READER::handle_counted(const std::string& line, const PARSED_LINE& p,
                                                int number) {
    bool is_fail = p.words[0] == "fail";
    // The forms are "fail target count kind text" and "hang target seconds count", the last field
    // being optional for hang.
    size_t count_index = is_fail ? 2 : 3;
    INJECTED_FAILURE failure;
    double seconds = 0;
    bool well_formed = is_fail
                           ? (p.words.size() >= 4 && parse_count(p.words[2]) != 0 &&
                              read_failure(p.words[3], failure))
                           : (p.words.size() >= 3 && parse_hang_seconds(p.words[2], seconds) &&
                              seconds >= 0 && (p.words.size() < 4 || parse_count(p.words[3]) != 0));
    if (!well_formed) {
        warn(number, "malformed '" + p.words[0] + "' entry");
        return line + "\n";
    }
    // Failures and hangs are tracked separately, so a call can get one of each. The first matching
    // entry of either sort wins, and later ones keep their counts for later calls.
    bool& taken = is_fail ? failure_taken_ : hang_taken_;
    if (taken || !target_matches(p.words[1], command_, action_)) return line + "\n";
    taken = true;
    if (is_fail) {
        failure.text = rest_of_line(line, p, 4);
        faults_.fail = true;
        faults_.failure = failure;
    } else {
        faults_.hang_seconds = seconds;
    }
    // A hang without a count behaves like "always": -1 leaves the line as it is on every call.
    long count = count_index < p.words.size() ? parse_count(p.words[count_index]) : -1;
    if (count < 0) return line + "\n";
    counted_match_ = true;
    if (!consume_) return line + "\n";
    // The last use removes the whole line, as a count of 0 would be malformed on the next read.
    if (count == 1) return std::string();
    // Replaces just the count, by its offset: "fail startvm 3 session-lock" becomes "fail startvm
    // 2 session-lock", with the blanks and the text after it untouched.
    std::string prefix = line.substr(0, p.word_starts[count_index]);
    std::string suffix = line.substr(p.word_starts[count_index] + p.words[count_index].size());
    return prefix + std::to_string(count - 1) + suffix + "\n";
}

void apply_environment(SIM_SETTINGS& settings) {
    const char* scale = std::getenv("VBOXSIM_TIME_SCALE");
    double value = 0;
    if (scale != nullptr && parse_double(scale, value) && value > 0) settings.time_scale = value;
}

}  // namespace

CALL_FAULTS apply_control_file(CONTEXT& ctx, const std::string& command,
                               const std::string& action) {
    std::string path = control_file_path(ctx);
    std::string text;
    CALL_FAULTS faults;
    if (read_file(path, text)) {
        // This pass writes the settings straight into ctx and finds out whether a count must be
        // taken. Calls that match no counted entry thus finish without waiting for the lock.
        CONTROL_FILE_READER peek(ctx, command, action, false);
        peek.process(text);
        faults = peek.faults();
        if (peek.counted_match()) {
            HOME_LOCK lock;
            // The file is read again under the lock because another process may have taken a count
            // since the first read.
            if (lock.acquire(ctx.home) && read_file(path, text)) {
                // The second pass works on a copy: the settings are already in ctx, and applying
                // them again would add every log marker twice.
                CONTEXT scratch = ctx;
                CONTROL_FILE_READER taker(scratch, command, action, true);
                std::string rewritten = taker.process(text);
                // The locked reading replaces the first one. If another call used up the last
                // count in between, this call gets no fault from that entry.
                faults = taker.faults();
                // Equal text means that no count was taken after all, so the file is left alone.
                if (rewritten != text && !write_file_atomic(path, rewritten)) {
                    std::fprintf(stderr, "%s: warning: cannot rewrite %s\n", ctx.program.c_str(),
                                 path.c_str());
                }
            }
        }
    }
    // Runs after the file, and even without one, so that VBOXSIM_TIME_SCALE overrides a time-scale
    // line. A value that is not a positive number is ignored.
    apply_environment(ctx.settings);
    return faults;
}

SIM_SETTINGS control_file_settings(const CONTEXT& ctx) {
    CONTEXT scratch = ctx;
    // Starting from defaults lets a directive removed from the file lose its effect and keeps log
    // markers from piling up over repeated calls.
    scratch.settings = SIM_SETTINGS();
    std::string text;
    if (read_file(control_file_path(ctx), text)) {
        CONTROL_FILE_READER peek(scratch, std::string(), std::string(), false);
        // Silences warnings, so that reading the settings again does not repeat them.
        peek.quiet();
        peek.process(text);
    }
    apply_environment(scratch.settings);
    return scratch.settings;
}

int report_injected_failure(const CONTEXT& ctx, const INJECTED_FAILURE& failure,
                            const std::string& machine_arg) {
    const std::string& kind = failure.kind;
    // Raw output goes out without prefix or code; a newline is added only when the text lacks one.
    if (kind == "output") {
        flush_out();
        std::fputs(failure.text.c_str(), stderr);
        if (!failure.text.empty() && failure.text.back() != '\n') std::fputs("\n", stderr);
        return EXIT_FAILED;
    }
    const std::string find_context =
        "Context: \"FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())\" at line 3139 of "
        "file VBoxManageInfo.cpp";
    if (kind == "no-service") {
        return report_no_info_error(
            ctx, failure.text.empty() ? "Failed to create the VirtualBox object!" : failure.text,
            failure.code, "Server execution failed",
            "Most likely, the VirtualBox COM server is not running or failed to start.");
    }
    if (kind == "no-service-xpcom") {
        return report_no_info_error(
            ctx, failure.text.empty() ? "Failed to create the VirtualBox object!" : failure.text,
            failure.code, "Class not registered",
            "Most likely, the VirtualBox COM server is not running or failed to start.");
    }
    if (kind == "rpc-unavailable") {
        return report_no_info_error(ctx, failure.text, failure.code,
                                    "The RPC server is unavailable.", find_context);
    }
    if (kind == "call-failed") {
        return report_no_info_error(ctx, failure.text, failure.code, "Call to remote object failed",
                                    find_context);
    }
    // A session-lock entry with its own text skips this branch and uses the general report below,
    // which keeps the code but prints that text.
    if (kind == "session-lock" && failure.text.empty()) {
        return report_session_locked(ctx, machine_arg.empty() ? "machine" : machine_arg,
                                     "VBoxManageModifyVM.cpp");
    }
    API_ERROR error;
    // Nine characters are compared, so "not-ready-after-answer" gets the same message as
    // "not-ready".
    error.message = failure.text.empty()
                        ? (kind.compare(0, 9, "not-ready") == 0 ? "The object is not ready"
                                                                : "Injected failure")
                        : failure.text;
    error.code = failure.code;
    error.component = "SessionMachine";
    error.interface_name = "IMachine";
    error.context = "LockMachine(a->session, LockType_Shared)";
    error.file = "VBoxManageMisc.cpp";
    error.line = 512;
    return report_api_error(ctx, error);
}

}  // namespace vboxsim
