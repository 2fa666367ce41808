// The control script: what the emulated client does to the job and when,
// from --at options, a script file or lines typed on standard input.
#ifndef TOOLS_CLIENT_EMU_EMU_SCRIPT_H
#define TOOLS_CLIENT_EMU_EMU_SCRIPT_H

#include <string>
#include <vector>

enum class CONTROL_KIND {
    suspend,
    resume,
    quit,
    abort,
    reread,  // rewrite the preferences in init_data.xml, then ask to re-read
    network_available,
    suspend_network,  // heartbeats carry suspend_network from now on
    resume_network,
    stop_heartbeat,
    start_heartbeat,
    vanish,  // the client is gone: no heartbeats, no channel traffic
    kill,    // SIGKILL to the job's process
    crash,   // the same as a host crash: with --restart the job starts again
};

// A preference that a reread action changes.
struct PREF_CHANGE {
    std::string name;
    double value = 0;
};

struct CONTROL_ACTION {
    double at = 0;  // seconds after the session started
    CONTROL_KIND kind = CONTROL_KIND::quit;
    std::vector<PREF_CHANGE> prefs;  // reread only
    std::string text;                // the action as written, without its time
};

// "cmd", "cmd:args" or "cmd args" (args: name=value,... for reread).
[[nodiscard]] bool parse_control_action(const std::string& text, CONTROL_ACTION& out,
                                        std::string& error);
// "T:cmd[:args]", T in seconds.
[[nodiscard]] bool parse_timed_action(const std::string& text, CONTROL_ACTION& out,
                                      std::string& error);
// A script file: one "T cmd" or "T:cmd" per line, '#' comments, blank lines.
[[nodiscard]] bool read_script_file(const std::string& path, std::vector<CONTROL_ACTION>& out,
                                    std::string& error);

const char* control_name(CONTROL_KIND kind);
// The ctl_in message of the kind; null for actions the client does itself.
const char* control_message(CONTROL_KIND kind);
// The names accepted by reread, for the help text.
const char* reread_pref_names();

// A finite decimal number filling the whole text.
[[nodiscard]] bool parse_number(const std::string& text, double& out);

#endif
