// What one emulated client session saw and did: the runs of the job, the
// messages taken from the job, the requests sent to it and how each run ended.
#ifndef TOOLS_CLIENT_EMU_EMU_RECORD_H
#define TOOLS_CLIENT_EMU_EMU_RECORD_H

#include <optional>
#include <string>
#include <vector>

// One message taken from a job channel.
struct JOB_MESSAGE {
    double time = 0;      // seconds since the session started
    std::string channel;  // "status_out", "trickle_out" or "gfx_out"
    std::string text;
};

// One request placed on ctl_in.
struct CONTROL_RECORD {
    std::string request;  // "suspend", "resume", "quit", ...
    std::string text;     // the message itself, e.g. "<suspend/>"
    std::string origin;   // "script", "stdin" or "signal"
    double queued = 0;
    double sent = -1;   // -1: never placed (the run ended first)
    double taken = -1;  // -1: not seen taken by the job
};

// One action of the control script, of standard input or of a signal.
struct ACTION_RECORD {
    double time = 0;
    std::string action;  // as written, e.g. "suspend" or "reread:cpu_usage_limit=50"
    std::string origin;
};

// One trickle-up picked up after its notice.
struct TRICKLE_RECORD {
    double time = 0;
    std::string file;     // where it was moved, relative to the slot; empty when missing
    std::string content;  // the file's text
};

// One upload request found after its notice.
struct UPLOAD_RECORD {
    double time = 0;
    std::string name;           // logical file name
    std::optional<int> status;  // the answer given, if one was
};

// A checkpoint the job reported: its status messages carry a new
// checkpoint time.
struct CHECKPOINT_RECORD {
    double time = 0;             // when the emulator saw it
    double checkpoint_time = 0;  // the job's figure, seconds
};

// A line of what happened, as shown to the person watching.
struct EVENT_RECORD {
    double time = 0;
    std::string text;
};

// The figures of the last status report.
struct STATUS_FIGURES {
    bool seen = false;
    double current_cpu_time = 0;
    double checkpoint_cpu_time = 0;
    double fraction_done = 0;
    int other_pid = 0;
    double bytes_sent = 0;
    double bytes_received = 0;
    bool want_network = false;
};

enum class RUN_END {
    success,         // status 0 and "ganto_finish_called"
    error,           // a non-zero exit status
    temporary_exit,  // "ganto_temporary_exit" left behind
    unfinished,      // status 0 without either exit file
    crashed,         // ended by a signal, or the runtime's crash status 193
    killed,          // killed by the emulator (timeout, kill or crash action, interrupt)
    not_started,     // the program could not be started
};

struct RUN_OUTCOME {
    RUN_END kind = RUN_END::not_started;
    int exit_status = -1;                       // -1 when ended by a signal or never started
    int signal = 0;                             // 0 when it exited
    std::string killed_by;                      // "timeout", "kill", "crash", "interrupt" or empty
    std::optional<std::string> finish_called;   // content of "ganto_finish_called"
    std::optional<std::string> temporary_exit;  // content of "ganto_temporary_exit"
    int delay = 0;                              // of a temporary exit
    std::string reason;                         // of a temporary exit; empty when none was given
    bool notice = false;
    std::string meaning;  // a sentence for a person
    // For a run that failed: the line of the wrapper's log that names the
    // cause and the VirtualBox command that failed with VirtualBox's message
    // (empty when the slot tells none).
    std::string error_line;
    std::string failed_command;
    // The wrapper's log says it restored the machine from its snapshot.
    bool restored_snapshot = false;
};

struct RUN_RECORD {
    int number = 0;
    double started = 0;
    double ended = 0;
    int pid = 0;
    int heartbeats = 0;
    std::vector<JOB_MESSAGE> messages;
    std::vector<CONTROL_RECORD> controls;
    std::vector<ACTION_RECORD> actions;
    std::vector<TRICKLE_RECORD> trickles;
    std::vector<UPLOAD_RECORD> uploads;
    std::vector<CHECKPOINT_RECORD> checkpoints;
    std::vector<EVENT_RECORD> events;
    STATUS_FIGURES last_status;
    std::string web_graphics_url;
    std::string remote_desktop_addr;
    RUN_OUTCOME outcome;
    long log_start = 0;  // size of the slot's stderr.txt when the run began
    // The job's elapsed time when the run began: that of the checkpoint it
    // starts from.
    double elapsed_base = 0;
    // The wrapper's own lines for each value it ignored or refused and each
    // guest file it dropped; what the emulator saw go wrong with the guest.
    std::vector<std::string> warnings;
    // The hypervisor's own cause of a failed start, from the machine's log.
    std::vector<std::string> machine_causes;
};

struct SESSION_RECORD {
    std::string slot;
    std::string wrapper;
    std::vector<std::string> arguments;
    std::vector<RUN_RECORD> runs;
    std::vector<std::string> logs;  // log files present in the slot at the end
    bool timed_out = false;
    bool interrupted = false;
    double ended = 0;
    int exit_code = 0;
};

#endif
