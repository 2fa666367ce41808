// The one way out of a job: a row of the table of endings acted on, then the
// final or temporary exit through the client runtime.
#include "vmcradle/job_exit.h"

#include <sys/wait.h>

#include <atomic>
#include <cassert>
#include <cstdio>

#include "api/ganto_api.h"
#include "lib/error_numbers.h"
#include "lib/exit_status.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"
#include "vmcradle/vbox_results.h"

// Turns the cause of an ending into an exit: end_job looks up the cause's row, carries out its
// steps on the machine in a fixed order, then passes a status or delay to finish_job or
// temporary_exit_job. Both record the outcome in two atomics before they call the client runtime,
// so a caller that gets control back can see that the job has ended. The atomics stay set until
// reset_job_exit clears them, and the assertions allow one ending until then.
const char GIVEN_REASON[] = "<given>";

namespace {

const char UNMANAGEABLE_REASON[] = "VM job unmanageable, restarting later.";
const char UNANSWERED_REASON[] = "VirtualBox does not answer; restarting later.";
const char CLEANUP_REASON[] = "VM environment needed to be cleaned up.";

enum KIND { FINAL, TEMPORARY };
enum MACHINE { NOTHING, POWER_OFF, CLEAN_UP };
enum LOG_DUMP { NO_LOGS, LOGS_FIRST, LOGS, LOGS_QUIET };

struct ROW {
    ENDING ending;
    const char* cause;
    KIND kind;
    int value;  // status or delay
    const char* reason;
    bool notice;
    bool reset_priority;
    const char* line;  // logged before the machine is dealt with; may be null
    MACHINE machine;
    LOG_DUMP logs;
    bool hand_over;
};

const ROW ROWS[] = {
#define JOB_ENDING(cause, kind, value, reason, notice, reset, line, machine, logs, hand_over) \
    {ENDING::cause, #cause, kind, value, reason, notice, reset, line, machine, logs, hand_over},
#include "vmcradle/job_endings.def"
#undef JOB_ENDING
};

constexpr std::size_t ROW_COUNT = sizeof(ROWS) / sizeof(ROWS[0]);

const ENDING_ROW PUBLIC_ROWS[] = {
#define JOB_ENDING(cause, kind, value, reason, notice, reset, line, machine, logs, hand_over) \
    {ENDING::cause, #cause, kind == FINAL, value, reason, machine == CLEAN_UP},
#include "vmcradle/job_endings.def"
#undef JOB_ENDING
};

std::atomic<bool> ended{false};
std::atomic<int> exit_status{0};

const ROW& row_of(ENDING ending) {
    // NONE is 0, so the first cause, 1, is row 0. NONE itself would wrap round to the largest
    // index, which the assertion rejects.
    const auto index = static_cast<std::size_t>(ending) - 1;
    assert(ending != ENDING::NONE && index < ROW_COUNT && ROWS[index].ending == ending);
    return ROWS[index];
}

void finish_job(int status) {
    // The job ends once: nothing runs after an exit that could take another.
    assert(!ended);
    ended = true;
    exit_status = status;
    (void)ganto_finish(status);
}

void temporary_exit_job(int delay, const char* reason, bool notice) {
    assert(!ended);
    ended = true;
    exit_status = 0;
    int retval = ganto_temporary_exit(delay, reason, notice);
    if (retval == 0) return;
    exit_status = retval;
    vmcradle_log("Could not record the temporary exit (%d); ending the job.\n", retval);
    (void)ganto_finish(retval);
}

void deal_with_machine(MACHINE machine, VBOX_VM& vm) {
    // The result is dropped: the exit is taken even when the power-off fails.
    if (machine == POWER_OFF) (void)vm.poweroff();
    if (machine == CLEAN_UP) vm.cleanup();
}

}  // namespace

void end_job(ENDING ending, VBOX_VM& vm, const END_DETAILS& details) {
    const ROW& row = row_of(ending);
    if (row.reset_priority) vm.reset_vm_process_priority();
    if (row.line) vmcradle_log("%s", row.line);
    // Dumped while the machine is still as the ending found it; such a row skips the later dump.
    if (row.logs == LOGS_FIRST) vm.dump_hypervisor_logs(true);
    deal_with_machine(row.machine, vm);
    if (details.after_machine) details.after_machine();
    int value = row.value == GIVEN_STATUS ? details.status : row.value;
    if (row.value == MACHINE_STATUS) {
        // The exit status first: the log dump collects the process too, and
        // a status collected there would be lost for the client.
        unsigned long wait_status = 0;
        (void)vm.get_vm_exit_code(wait_status);
        // A wait status still 0 here becomes STATUS_ABORTED, so the job cannot report success.
        value = premature_exit_status(wait_status);
    }
    if (row.logs == LOGS || row.logs == LOGS_QUIET) vm.dump_hypervisor_logs(row.logs == LOGS);
    if (row.hand_over) vm.hand_over_trickle_triggers();
    if (row.kind == FINAL) {
        finish_job(value);
        return;
    }
    // Compares addresses, not text: a row must name GIVEN_REASON itself to get the caller's
    // reason.
    temporary_exit_job(value, row.reason == GIVEN_REASON ? details.reason : row.reason, row.notice);
}

// The finding must hold an ending: NONE has no row.
void end_job(VBOX_VM& vm, const FINDING& finding) { end_job(finding.ending, vm, finding.details); }

const ENDING_ROW* ending_rows(std::size_t& count) {
    count = ROW_COUNT;
    return PUBLIC_ROWS;
}

const ENDING_ROW& ending_row(ENDING ending) {
    (void)row_of(ending);
    // ROWS and PUBLIC_ROWS come from the same list, so the index row_of has just checked fits
    // both.
    return PUBLIC_ROWS[static_cast<std::size_t>(ending) - 1];
}

// On Linux a wait status of 256 (exit code 1) gives 1, and 9 (killed by signal 9) gives 137. An
// exit code of 0 also gives STATUS_ABORTED, since stopping early is a failure even when the
// process ended normally.
int premature_exit_status(unsigned long wait_status) {
    int status = static_cast<int>(wait_status);
    int code = status;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
    }
    return code != 0 ? code : STATUS_ABORTED;
}

bool job_has_ended() { return ended; }

int job_exit_status() { return exit_status; }

void reset_job_exit() {
    ended = false;
    exit_status = 0;
}
