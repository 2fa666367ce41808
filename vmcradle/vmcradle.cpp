#include "vmcradle/vmcradle.h"

int vmcradle_main(int, char**) { return 0; }
