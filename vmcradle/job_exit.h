// The wrapper's one way out of the process: end_job acts on a row of the
// table of endings (job_endings.def) and takes its final or temporary exit
// through the client runtime. It does not return in the product; when a test
// has replaced the process exit it does, and job_has_ended() tells the
// caller to stop doing anything further.
#ifndef VMCRADLE_JOB_EXIT_H
#define VMCRADLE_JOB_EXIT_H

#include <cstddef>
#include <functional>

class VBOX_VM;

// Delay of every temporary exit the wrapper takes on its own: the client
// tries again a day later.
constexpr int RETRY_DELAY = 86400;

// The ways a job ends; NONE is the finding of a step that found no end.
enum class ENDING {
    NONE,
#define JOB_ENDING(cause, ...) cause,
#include "vmcradle/job_endings.def"
#undef JOB_ENDING
};

// What a row leaves to the caller.
struct END_DETAILS {
    int status = 0;                // for a row whose status is GIVEN_STATUS
    const char* reason = nullptr;  // for a row whose reason is GIVEN_REASON
    // Done once the machine is dealt with, before the logs are dumped (a
    // start failure's checkpoint and note, the line that tells how the
    // machine stopped); may be empty.
    std::function<void()> after_machine;
};

// What a step found: an ending and its details, or nothing.
struct FINDING {
    ENDING ending = ENDING::NONE;
    END_DETAILS details;
    explicit operator bool() const { return ending != ENDING::NONE; }
};

// Ends the job as `ending`'s row says: restores the machine's process
// priority, logs the row's line, powers the machine off or removes it, does
// the caller's `after_machine`, dumps the hypervisor's logs, hands the
// trickle triggers the guest wrote since the last check to the client, then
// takes the exit. When the runtime cannot write its temporary-exit file the
// client would never learn that the exit is temporary, so the job ends for
// good with that error instead of carrying on in a state it has already
// given up.
void end_job(ENDING ending, VBOX_VM& vm, const END_DETAILS& details = END_DETAILS());
void end_job(VBOX_VM& vm, const FINDING& finding);

// The rows, for tests: the cause's name, whether it is final, its status
// (final) or delay (temporary; GIVEN_STATUS or MACHINE_STATUS when not
// fixed) and its reason (may be null; GIVEN_REASON when the caller's).
struct ENDING_ROW {
    ENDING ending;
    const char* cause;
    bool final;
    int value;
    const char* reason;
    bool cleans_up;  // the machine is removed
};
constexpr int GIVEN_STATUS = -1000000;
constexpr int MACHINE_STATUS = -1000001;
extern const char GIVEN_REASON[];
[[nodiscard]] const ENDING_ROW* ending_rows(std::size_t& count);
[[nodiscard]] const ENDING_ROW& ending_row(ENDING ending);

// The status that reports a machine which stopped too early: its exit
// status, 128 plus the signal that ended it, or STATUS_ABORTED when nothing
// was collected.
[[nodiscard]] int premature_exit_status(unsigned long wait_status);

// True once the job ended (only observable in tests).
[[nodiscard]] bool job_has_ended();
// The status of the exit taken: the final status, 0 for a temporary exit.
[[nodiscard]] int job_exit_status();
// Forgets an exit taken earlier in this process. For tests.
void reset_job_exit();

#endif
