// The ways out of the process: the final exit, the temporary exit after
// which the client starts the job again, and the common exit under both.
#ifndef API_PROCESS_EXIT_H
#define API_PROCESS_EXIT_H

// Final exit with status; leaves "ganto_finish_called" for status 0 when the
// job owns its slot. Does not return (unless a test replaced the exit).
// A job holding the slot lock leaves only its own exit file: a
// "ganto_temporary_exit" of another job process in the slot is removed.
int ganto_finish(int status);
// Exit after which the client starts the job again in `delay` seconds,
// showing `reason` (may be null). The file "ganto_temporary_exit" is written
// whole or not at all (written beside it, flushed, renamed over it). Returns
// ERR_FOPEN without exiting when it cannot be (not created, not written whole as
// on a full disk, not renamed); otherwise does not return (unless a test
// replaced the exit). With the slot lock held a stale "ganto_finish_called"
// is removed.
int ganto_temporary_exit(int delay, const char* reason, bool notice);

// Seam for tests: replaces the step that flushes the streams and ends the
// process. If the replacement returns, ganto_finish and ganto_temporary_exit
// return too. Null restores the real exit.
using GANTO_EXIT_FUNCTION = void (*)(int status);
void ganto_set_exit_function(GANTO_EXIT_FUNCTION exit_function);

namespace ganto_runtime {

// Releases the slot lock, kills descendants when asked, marks diagnostics
// finished, flushes every stream and ends the process with `status`.
void ganto_exit(int status);

}  // namespace ganto_runtime

#endif
