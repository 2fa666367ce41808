// Scanning the wrapper's command line.
#include "vmcradle/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vmcradle/log_line.h"
#include "vmcradle/vbox_job_config.h"

double trickle_period = 0;

namespace {

// The argument after position i, or "0" when the option came last.
const char* option_value(int argc, char** argv, int& i) {
    if (i + 1 >= argc) return "0";
    return argv[++i];
}

// A real option value; one that is not a finite number counts as 0, as if
// the option were not given.
double finite_option_value(int argc, char** argv, int& i) {
    const char* option = argv[i];
    const char* text = option_value(argc, argv, i);
    double value = atof(text);
    if (std::isfinite(value)) return value;
    vmcradle_log("%s: '%s' is not a finite number; ignored\n", option, text);
    return 0;
}

// A fixed checkpoint offset within the range of the random one; any other
// value is ignored, so the random offset stays.
int checkpoint_offset_value(int argc, char** argv, int& i) {
    const char* text = option_value(argc, argv, i);
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end != text && *end == '\0' && value >= 0 && value <= MAX_CHECKPOINT_OFFSET) {
        return static_cast<int>(value);
    }
    vmcradle_log(
        "--checkpoint_offset: '%s' is not a whole number of seconds from 0 to %d; "
        "ignored\n",
        text, MAX_CHECKPOINT_OFFSET);
    return -1;
}

}  // namespace

void scan_command_line(int argc, char** argv, VBOX_JOB_CONFIG& config, VMCRADLE_ARGS& args) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--trickle")) {
            trickle_period = finite_option_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--nthreads")) {
            args.nthreads = finite_option_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--vmimage")) {
            args.vmimage = atoi(option_value(argc, argv, i));
        } else if (!strcmp(argv[i], "--checkpoint_offset")) {
            args.checkpoint_offset = checkpoint_offset_value(argc, argv, i);
        } else if (!strcmp(argv[i], "--register_only")) {
            config.register_only = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            args.show_help = true;
        } else if (!strcmp(argv[i], "--version")) {
            args.show_version = true;
        }
    }
}
