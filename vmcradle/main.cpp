// Process entry point: everything the wrapper does starts in vmcradle_main.
#include "vmcradle/vmcradle.h"

int main(int argc, char** argv) { return vmcradle_main(argc, argv); }
