// Job supervisor: command line, job description and the entry point.
#ifndef VMCRADLE_VMCRADLE_H
#define VMCRADLE_VMCRADLE_H

int vmcradle_main(int argc, char** argv);

#endif
