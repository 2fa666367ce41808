// The wrapper's command line: its options, the values they give and the
// texts of --help and --version.
#ifndef VMCRADLE_COMMAND_LINE_H
#define VMCRADLE_COMMAND_LINE_H

#include <cstdio>

struct VBOX_JOB_CONFIG;

// The wrapper's version, as logged at start and printed by --version.
constexpr const char* VMCRADLE_VERSION = "7.5.26099";

// The largest checkpoint offset, random or given with --checkpoint_offset.
constexpr int MAX_CHECKPOINT_OFFSET = 599;

// Seconds of elapsed time between periodic trickle-up messages; 0 for none.
extern double trickle_period;

// Values of the command line that the entry point uses itself; the others go
// to `trickle_period` and the job's `register_only`.
struct VMCRADLE_ARGS {
    double nthreads = 0;
    int vmimage = 0;
    // For rehearsals: the checkpoint offset in seconds instead of a random
    // one; -1 when not given.
    int checkpoint_offset = -1;
    // --help (-h) and --version: print and leave before anything is done.
    bool show_help = false;
    bool show_version = false;
};

// Scans the wrapper's arguments. An option that needs a value but comes last
// takes 0; unknown arguments are ignored; a repeated option takes the later
// value. A value is never read as an option ("--trickle --help" sets the
// period only).
void scan_command_line(int argc, char** argv, VBOX_JOB_CONFIG& config, VMCRADLE_ARGS& args);

// The texts of --help and --version.
void print_usage(FILE* out);
void print_version(FILE* out);

#endif
