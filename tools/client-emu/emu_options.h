// The emulator's command line: the slot and the job's files, the init data,
// the shared memory, the control script, restarts, limits and the display.
#ifndef TOOLS_CLIENT_EMU_EMU_OPTIONS_H
#define TOOLS_CLIENT_EMU_EMU_OPTIONS_H

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/client-emu/emu_script.h"

enum class SLOT_FILE_KIND { copy, symlink, link_file };

// A file placed in the slot under `name`.
struct SLOT_FILE {
    SLOT_FILE_KIND kind = SLOT_FILE_KIND::copy;
    std::string source;
    std::string name;
};

enum class DISPLAY_MODE { automatic, live, plain, quiet };
enum class STDIN_MODE { automatic, on, off };

// Init data values given on the command line; each replaces the value of
// the --init-data file or the emulator's default.
struct INIT_DATA_SETTINGS {
    std::optional<std::string> result_name, wu_name, app_name, project_dir;
    std::optional<std::string> user_name, team_name, authenticator_file, p_features;
    std::optional<int> slot_number, userid, teamid, hostid;
    std::optional<double> ncpus, checkpoint_period, cpu_usage_limit;
    std::optional<double> max_bytes_sec_up, max_bytes_sec_down, daily_xfer_limit_mb;
    std::optional<double> user_total_credit, host_total_credit;
    std::optional<double> wu_cpu_time, starting_elapsed_time;
    std::optional<std::array<int, 3>> client_version;
    bool using_sandbox = false;
    bool vbox_window = false;
};

struct EMU_OPTIONS {
    std::string slot;
    std::vector<SLOT_FILE> files;
    std::string init_data_file;
    INIT_DATA_SETTINGS init;
    int shm_key = -1;         // -1: the mapped file; otherwise a System V key
    bool client_pid = false;  // name a stand-in client process in the init data
    double wss = 0;
    double max_wss = 0;
    std::vector<CONTROL_ACTION> script;
    std::optional<int> upload_status;  // answer upload requests with this status
    bool restart = false;
    double restart_delay = 1;
    // Passed to the wrapper as --checkpoint_offset: its first checkpoint
    // comes this many seconds after the job's minimum interval.
    std::optional<int> checkpoint_offset;
    bool crash_after_checkpoint = false;  // a crash action at the first checkpoint
    int max_runs = 3;
    std::optional<double> timeout;
    std::string report_file;
    DISPLAY_MODE display = DISPLAY_MODE::automatic;
    STDIN_MODE stdin_mode = STDIN_MODE::automatic;
    std::string wrapper;
    std::vector<std::string> wrapper_args;
    // A run whose guest shows no sign of life for this long is told so; 0: never.
    double life_sign_limit = 120;
    // --check: the job description (or its folder) to check instead of running.
    std::string check;
};

enum class PARSE_RESULT { run, check, help, version, error };

// Reads argv into `out`; on an error `error` says what is wrong.
[[nodiscard]] PARSE_RESULT parse_emu_options(int argc, char** argv, EMU_OPTIONS& out,
                                             std::string& error);
void print_emu_help(std::FILE* out);
void print_emu_version(std::FILE* out);
// The wrapper's arguments: --checkpoint_offset when asked for, then those
// given after --.
std::vector<std::string> wrapper_arguments(const EMU_OPTIONS& options);

#endif
