// Files through which the guest signals the wrapper (trickle-up messages and
// completion, in the slot's "shared" directory) and the periodic trickle-up
// driven by the --trickle option. VBOX_VM::check_completion_trigger and
// VBOX_VM::check_trickle_triggers are declared with VBOX_VM.
#ifndef VMCRADLE_TRIGGERS_H
#define VMCRADLE_TRIGGERS_H

#include <cstddef>

// Largest trickle trigger file sent; a larger one is logged and removed
// unread.
constexpr std::size_t TRICKLE_BODY_MAX = 64 * 1024;

// Seconds the last look at the trickle triggers before an exit waits for
// the client to take the previous trickle-up, and for the notice of one just
// written to be sent.
constexpr double TRICKLE_HANDOVER_WAIT = 5;

// Seconds after the completion trigger file was first seen before the job
// ends (the guest's last writes reach the host meanwhile).
constexpr double COMPLETION_DELAY = 60;

// Sends the trickle-up "cpu_time" with the elapsed time once `trickle_period`
// seconds of elapsed time have passed since the last one.
void check_trickle_period();

// Forgets when the completion trigger was seen and when the last periodic
// trickle-up was sent, as at process start. For tests.
void reset_trigger_state();

#endif
