// The job's machine, taken down however the wrapper ends: by the crash path
// of a fatal signal (inside the signal handler, so with async-signal-safe
// calls only), and by a small watchdog process that outlives a wrapper
// killed outright (SIGKILL, the out-of-memory killer). Both end the
// machine's process by its id, checked against the start time it had when
// it was published, so that a process that took over a reused id is left
// alone; where that does not stop it, "VBoxManage controlvm NAME poweroff"
// runs with a time limit.
#ifndef LIB_CRASH_MACHINE_H
#define LIB_CRASH_MACHINE_H

// Arms what follows, in the wrapper alone: a program that only drives a
// controller (a test with a made-up process id) must not end a process of
// that id. Until then crash_machine_publish does nothing.
void crash_machine_arm();

// Publishes the machine that runs now: its name and the id of its process
// (0 while not known). Called in ordinary context by the controller; starts
// the watchdog on the first call. The VBoxManage program is found on the
// search path now, as it cannot be searched for at crash time.
void crash_machine_publish(const char* name, int pid);

// Takes the published machine down and writes one line about it to `fd`
// ("Machine ... stopped.", or "... could not be stopped" naming it); writes
// nothing when no machine was published or its process has already ended.
// Async-signal-safe; bounded in time (about 30 seconds at most).
void crash_machine_take_down(int fd);

// How long the watchdog lets a machine end by itself after the wrapper's
// end before it takes it down (a clean end has powered it off already).
constexpr int CRASH_MACHINE_WATCHDOG_GRACE_SECONDS = 3;

#endif
