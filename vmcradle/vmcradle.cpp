// The wrapper's entry point and its command line.
#include "vmcradle/vmcradle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmcradle/vbox.h"

double trickle_period = 0;
double elapsed_time = 0;

namespace {

// The argument after position i, or "0" when the option came last.
const char* option_value(int argc, char** argv, int& i) {
    if (i + 1 >= argc) return "0";
    return argv[++i];
}

}  // namespace

void scan_command_line(int argc, char** argv, VBOX_VM& vm, VMCRADLE_ARGS& args) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--trickle")) {
            trickle_period = atof(option_value(argc, argv, i));
        } else if (!strcmp(argv[i], "--nthreads")) {
            args.nthreads = atof(option_value(argc, argv, i));
        } else if (!strcmp(argv[i], "--vmimage")) {
            args.vmimage = atoi(option_value(argc, argv, i));
        } else if (!strcmp(argv[i], "--register_only")) {
            vm.register_only = true;
        }
    }
}

int vmcradle_main(int argc, char** argv) {
    VBOX_VM vm;
    VMCRADLE_ARGS args;
    scan_command_line(argc, argv, vm, args);
    int retval = parse_job_file(vm);
    if (retval) {
        fprintf(stderr, "%s can't parse job file: %d\n", MSG_PREFIX().text, retval);
    }
    return retval;
}
