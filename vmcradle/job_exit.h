// The wrapper's ways out of the process: a final or a temporary exit through
// the client runtime. They do not return in the product; when a test has
// replaced the process exit they do, and job_has_ended() tells the caller to
// stop doing anything further.
#ifndef VMCRADLE_JOB_EXIT_H
#define VMCRADLE_JOB_EXIT_H

// Final exit with `status` (ganto_finish).
void finish_job(int status);

// Temporary exit: the client starts the job again after `delay` seconds,
// showing `reason` (may be null). When the runtime cannot write its exit
// file the client would never learn that the exit is temporary, so the job
// ends for good with that error instead of carrying on in a state it has
// already given up.
void temporary_exit_job(int delay, const char* reason, bool notice);

class VBOX_VM;

// The same for the exits the wrapper decides on by itself (the machine
// stopped or failed, the job is done, VirtualBox cannot be managed, a stop
// signal): the trickle triggers the guest wrote since the last check are
// handed to the client first (VBOX_VM::hand_over_trickle_triggers). What
// the client asked for (quit, abort) or a lost client goes straight out.
void finish_job_after_last_look(VBOX_VM& vm, int status);
void temporary_exit_after_last_look(VBOX_VM& vm, int delay, const char* reason, bool notice);

// True once one of the exits above was taken (only observable in tests).
[[nodiscard]] bool job_has_ended();
// The status of the exit taken: the final status, 0 for a temporary exit.
[[nodiscard]] int job_exit_status();
// Forgets an exit taken earlier in this process. For tests.
void reset_job_exit();

#endif
