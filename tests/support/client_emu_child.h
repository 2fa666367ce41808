// A job for the client emulator's tests: the test binary itself, started by
// the emulator with CLIENT_EMU_CHILD naming what it does. It uses the client
// runtime as a job does, stepping the runtime's timer by itself so that what
// it sees does not depend on thread timing.
#ifndef TESTS_SUPPORT_CLIENT_EMU_CHILD_H
#define TESTS_SUPPORT_CLIENT_EMU_CHILD_H

#include <string>

// What the child does: report, controls, exit, restart, checkpoint,
// machine_stops, upload, hang, interrupt.
constexpr const char* CLIENT_EMU_CHILD_ENV = "CLIENT_EMU_CHILD";
// The mode's argument (e.g. "finish:194" for exit).
constexpr const char* CLIENT_EMU_CHILD_ARG_ENV = "CLIENT_EMU_CHILD_ARG";
// Runtime ticks this many times faster than real time (lost-client tests).
constexpr const char* CLIENT_EMU_CHILD_SPEED_ENV = "CLIENT_EMU_CHILD_SPEED";
// The child's notes of what it saw, one per line, in the slot.
constexpr const char* CLIENT_EMU_CHILD_LOG = "child_seen.txt";

// The path of the running test binary, to give the emulator as the job.
std::string client_emu_child_program();

#endif
