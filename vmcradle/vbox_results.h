// The results the controller acts on besides the platform codes: the
// VirtualBox codes VBoxManage prints, and what run() tells the entry point
// about a machine that could not be made to run.
#ifndef VMCRADLE_VBOX_RESULTS_H
#define VMCRADLE_VBOX_RESULTS_H

#include "lib/error_numbers.h"

// VirtualBox result codes the wrapper acts on.
constexpr int VBOX_E_SESSION_LOCKED = static_cast<int>(0x80BB0007u);
constexpr int VBOX_E_COMMUNICATION = static_cast<int>(0x80080005u);
constexpr int VBOX_E_RPC_SERVER_UNAVAILABLE = static_cast<int>(0x800706BAu);
// The XPCOM hosts' (Linux, macOS) failures to reach the VirtualBox service:
// its classes are not registered (it could not be created), or the call to
// it failed (it went away).
constexpr int NS_ERROR_FACTORY_NOT_REGISTERED = static_cast<int>(0x80040154u);
constexpr int NS_ERROR_CALL_FAILED = static_cast<int>(0x800706BEu);
// VirtualBox's unspecified failure (E_FAIL): what a VBoxManage that exits
// with a failure status but prints no code of its own has done.
constexpr int VBOX_E_FAIL = static_cast<int>(0x80004005u);
// Codes that pass through as VBoxManage gave them: a machine that is not
// there, and a value VirtualBox refused.
constexpr int VBOX_E_OBJECT_NOT_FOUND = static_cast<int>(0x80BB0001u);
constexpr int NS_ERROR_INVALID_ARG = static_cast<int>(0x80070057u);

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
