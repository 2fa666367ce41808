// The results the controller acts on besides the platform codes: the
// VirtualBox codes VBoxManage prints, and what run() tells the entry point
// about a machine that could not be made to run.
#ifndef VMCRADLE_VBOX_RESULTS_H
#define VMCRADLE_VBOX_RESULTS_H

#include "lib/error_numbers.h"

// VirtualBox's result codes, as the wrapper compares them with what
// VBoxManage gave.
#define RESULT_CODE(constant, value, printed) constexpr int constant = static_cast<int>(value##u);
#include "vmcradle/vbox_result_codes.def"
#undef RESULT_CODE

// Results of run() that the start-failure handling tells apart; any other
// failure is the code of the step that failed.
// VirtualBox did not answer whether the machine is registered: its
// environment needs cleaning up.
constexpr int RUN_NEEDS_ENVIRONMENT_CLEANUP = -1000;
// The machine is registered and, as asked on the command line, not started.
constexpr int RUN_REGISTER_ONLY = ERR_FOPEN;
// The machine was running already and would not power off.
constexpr int RUN_ALREADY_RUNNING = ERR_NOT_EXITED;
// A 64-bit guest needs hardware acceleration that cannot be used (from
// create_vm()).
constexpr int RUN_ACCELERATION_UNAVAILABLE = ERR_INVALID_PARAM;

#endif
