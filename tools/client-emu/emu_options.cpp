// Command-line parsing of the emulator: a table of long options, each with
// the handler that checks and stores its value.
#include "tools/client-emu/emu_options.h"

#include <climits>
#include <cstring>

#include "vmcradle/command_line.h"

namespace {

using HANDLER = bool (*)(EMU_OPTIONS& o, const std::string& v, std::string& error);

// One row of the option table. `name` has no leading dashes. For an option with `takes_value`
// false the handler gets an empty string.
struct OPTION {
    const char* name;
    bool takes_value;
    HANDLER handle;
};

bool to_double(const std::string& v, double& out, std::string& error, double min = 0) {
    if (!parse_number(v, out) || out < min) {
        error = "'" + v + "' is not a number of at least " +
                std::to_string(static_cast<long long>(min));
        return false;
    }
    return true;
}

// Accepts a whole number within the range of int. Base 0 lets strtol read prefixes: 0x10 is 16 and
// 010 is 8. `out` is written only on success.
bool to_int(const std::string& v, int& out, std::string& error, long min = INT_MIN) {
    char* end = nullptr;
    long value = std::strtol(v.c_str(), &end, 0);
    // An empty text needs its own test, because strtol would stop at its terminator and give 0.
    // The test of *end refuses "12x". Where long is wider than int, the INT_MAX test also refuses
    // a number too big for long, which strtol clamps to LONG_MAX.
    if (v.empty() || *end != '\0' || value < min || value > INT_MAX) {
        error = "'" + v + "' is not a whole number";
        if (min != INT_MIN) error += " of at least " + std::to_string(min);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Parses into a local, so the optional is set only by a valid number of at least 0 and otherwise
// still reads as not given.
template <typename T>
bool store_double(std::optional<T>& field, const std::string& v, std::string& error) {
    double value = 0;
    if (!to_double(v, value, error)) return false;
    field = value;
    return true;
}

// The integer counterpart of store_double(), with the same lower bound of 0.
bool store_int(std::optional<int>& field, const std::string& v, std::string& error) {
    int value = 0;
    if (!to_int(v, value, error, 0)) return false;
    field = value;
    return true;
}

// A name inside the slot: no directory part, not a dot name, not a file the
// emulator writes itself.
bool valid_slot_name(const std::string& name, std::string& error) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = "'" + name + "' is not a plain file name";
        return false;
    }
    // Without this test a job file could take the place of one the emulator provides under the
    // same name.
    if (name == "init_data.xml" || name == "ganto_mmap_file") {
        error = "'" + name + "' is written by the emulator itself (use --init-data for init data)";
        return false;
    }
    return true;
}

// Splits "SOURCE=NAME" or a bare "SOURCE" and queues the file; nothing is opened or checked on
// disk here. Without a name the last part of the path is used, so "/tmp/a/disk.vdi" becomes
// "disk.vdi".
bool add_file(EMU_OPTIONS& o, const std::string& v, SLOT_FILE_KIND kind, std::string& error) {
    SLOT_FILE file;
    file.kind = kind;
    // The last '=' separates, so "/a=b.xml=c.xml" is source "/a=b.xml" and name "c.xml". A source
    // with '=' in its path therefore needs an explicit name.
    std::size_t eq = v.rfind('=');
    file.source = eq == std::string::npos ? v : v.substr(0, eq);
    if (eq != std::string::npos) {
        file.name = v.substr(eq + 1);
    } else {
        std::size_t slash = file.source.find_last_of('/');
        // A source that ends in '/' gives an empty name here, which valid_slot_name() refuses.
        file.name = slash == std::string::npos ? file.source : file.source.substr(slash + 1);
    }
    if (file.source.empty()) {
        error = "no source file in '" + v + "'";
        return false;
    }
    if (!valid_slot_name(file.name, error)) return false;
    o.files.push_back(file);
    return true;
}

// Builds the text form of a timed action and hands it to the parser that --at uses, so --kill-at
// 12 means the same as --at 12:kill and follows the same rules for times.
bool add_timed(EMU_OPTIONS& o, const std::string& time, const char* action, std::string& error) {
    CONTROL_ACTION a;
    if (!parse_timed_action(time + ":" + action, a, error)) return false;
    o.script.push_back(a);
    return true;
}

bool parse_version(const std::string& v, std::array<int, 3>& out) {
    int consumed = 0;
    if (std::sscanf(v.c_str(), "%d.%d.%d%n", &out[0], &out[1], &out[2], &consumed) != 3)
        return false;
    return static_cast<std::size_t>(consumed) == v.size() && out[0] >= 0 && out[1] >= 0 &&
           out[2] >= 0;
}

const OPTION OPTIONS[] = {
    {"slot", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.slot = v; return true; }},
    {"job-file", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         return add_file(o, v + "=vbox_job.xml", SLOT_FILE_KIND::copy, e); }},
    {"file", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         return add_file(o, v, SLOT_FILE_KIND::copy, e); }},
    {"symlink", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         return add_file(o, v, SLOT_FILE_KIND::symlink, e); }},
    {"link", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         return add_file(o, v, SLOT_FILE_KIND::link_file, e); }},
    {"init-data", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init_data_file = v; return true; }},
    {"result-name", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.result_name = v; return true; }},
    {"wu-name", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.wu_name = v; return true; }},
    {"app-name", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.app_name = v; return true; }},
    {"project-dir", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.project_dir = v; return true; }},
    {"slot-number", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_int(o.init.slot_number, v, e); }},
    {"ncpus", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.ncpus, v, e); }},
    {"checkpoint-period", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.checkpoint_period, v, e); }},
    {"cpu-limit", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         double pct = 0;
         if (!to_double(v, pct, e) || pct > 100) { e = "expected a percentage from 0 to 100"; return false; }
         o.init.cpu_usage_limit = pct;
         return true; }},
    {"max-up", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.max_bytes_sec_up, v, e); }},
    {"max-down", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.max_bytes_sec_down, v, e); }},
    {"daily-xfer-mb", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.daily_xfer_limit_mb, v, e); }},
    {"client-version", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         std::array<int, 3> version{};
         if (!parse_version(v, version)) { e = "expected MAJOR.MINOR.RELEASE"; return false; }
         o.init.client_version = version;
         return true; }},
    {"p-features", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.p_features = v; return true; }},
    {"sandbox", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.init.using_sandbox = true; return true; }},
    {"vbox-window", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.init.vbox_window = true; return true; }},
    {"user-name", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.user_name = v; return true; }},
    {"team-name", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.team_name = v; return true; }},
    {"authenticator-file", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.init.authenticator_file = v; return true; }},
    {"userid", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_int(o.init.userid, v, e); }},
    {"teamid", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_int(o.init.teamid, v, e); }},
    {"hostid", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_int(o.init.hostid, v, e); }},
    {"user-credit", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.user_total_credit, v, e); }},
    {"host-credit", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.host_total_credit, v, e); }},
    {"wu-cpu-time", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.wu_cpu_time, v, e); }},
    {"starting-elapsed-time", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return store_double(o.init.starting_elapsed_time, v, e); }},
    {"shm-key", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         if (!to_int(v, o.shm_key, e)) return false;
         if (o.shm_key == 0 || o.shm_key < -1) { e = "expected -1 (mapped file) or a positive System V key"; return false; }
         return true; }},
    {"client-pid", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.client_pid = true; return true; }},
    {"wss", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return to_double(v, o.wss, e); }},
    {"max-wss", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return to_double(v, o.max_wss, e); }},
    {"at", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         CONTROL_ACTION a;
         if (!parse_timed_action(v, a, e)) return false;
         o.script.push_back(a);
         return true; }},
    {"script", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return read_script_file(v, o.script, e); }},
    {"kill-at", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return add_timed(o, v, "kill", e); }},
    {"stop-heartbeat-at", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return add_timed(o, v, "stop_heartbeat", e); }},
    {"vanish-at", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return add_timed(o, v, "vanish", e); }},
    {"answer-uploads", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         int status = 0;
         if (!to_int(v, status, e)) return false;
         o.upload_status = status;
         return true; }},
    {"restart", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.restart = true; return true; }},
    {"checkpoint-offset", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         int offset = 0;
         if (!to_int(v, offset, e, 0) || offset > MAX_CHECKPOINT_OFFSET) {
             e = "expected a whole number of seconds from 0 to " + std::to_string(MAX_CHECKPOINT_OFFSET);
             return false;
         }
         o.checkpoint_offset = offset;
         return true; }},
    {"crash-after-checkpoint", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.crash_after_checkpoint = true; return true; }},
    {"restart-delay", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return to_double(v, o.restart_delay, e); }},
    {"max-runs", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return to_int(v, o.max_runs, e, 1); }},
    {"timeout", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) {
         double t = 0;
         if (!to_double(v, t, e) || t <= 0) { e = "expected a number of seconds above 0"; return false; }
         o.timeout = t;
         return true; }},
    {"report", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.report_file = v; return true; }},
    {"live", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.display = DISPLAY_MODE::live; return true; }},
    {"plain", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.display = DISPLAY_MODE::plain; return true; }},
    {"quiet", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.display = DISPLAY_MODE::quiet; return true; }},
    {"stdin", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.stdin_mode = STDIN_MODE::on; return true; }},
    {"no-stdin", false, [](EMU_OPTIONS& o, const std::string&, std::string&) { o.stdin_mode = STDIN_MODE::off; return true; }},
    {"wrapper", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.wrapper = v; return true; }},
    {"check", true, [](EMU_OPTIONS& o, const std::string& v, std::string&) { o.check = v; return true; }},
    {"life-sign-limit", true, [](EMU_OPTIONS& o, const std::string& v, std::string& e) { return to_double(v, o.life_sign_limit, e); }},
};

// Searches the table in order for the exact name, so abbreviations are not accepted. Returns null
// for an unknown name; otherwise the pointer stays valid, as the table is static.
const OPTION* find_option(const std::string& name) {
    for (const auto& option : OPTIONS) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

bool check_complete(const EMU_OPTIONS& o, std::string& error) {
    if (o.slot.empty())
        error = "--slot DIR is required";
    else if (o.wrapper.empty())
        error = "--wrapper PROGRAM is required";
    return error.empty();
}

}  // namespace

PARSE_RESULT parse_emu_options(int argc, char** argv, EMU_OPTIONS& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            out.wrapper_args.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "-h" || arg == "--help") return PARSE_RESULT::help;
        if (arg == "--version") return PARSE_RESULT::version;
        if (arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument '" + arg + "' (the wrapper's arguments follow --)";
            return PARSE_RESULT::error;
        }
        std::size_t eq = arg.find('=');
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OPTION* option = find_option(name);
        if (!option) {
            error = "unknown option --" + name;
            return PARSE_RESULT::error;
        }
        std::string value;
        if (option->takes_value) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "--" + name + " needs a value";
                return PARSE_RESULT::error;
            }
        } else if (eq != std::string::npos) {
            error = "--" + name + " takes no value";
            return PARSE_RESULT::error;
        }
        if (!option->handle(out, value, error)) {
            error = "--" + name + ": " + error;
            return PARSE_RESULT::error;
        }
    }
    if (!out.check.empty()) return PARSE_RESULT::check;
    return check_complete(out, error) ? PARSE_RESULT::run : PARSE_RESULT::error;
}

std::vector<std::string> wrapper_arguments(const EMU_OPTIONS& options) {
    std::vector<std::string> args;
    if (options.checkpoint_offset) {
        args = {"--checkpoint_offset", std::to_string(*options.checkpoint_offset)};
    }
    args.insert(args.end(), options.wrapper_args.begin(), options.wrapper_args.end());
    return args;
}
