// The wrapper's entry point.
#ifndef VMCRADLE_VMCRADLE_H
#define VMCRADLE_VMCRADLE_H

// Runs the wrapper with its command line. A run ends the process through
// the runtime's exit; only --help and --version return.
int vmcradle_main(int argc, char** argv);

#endif
