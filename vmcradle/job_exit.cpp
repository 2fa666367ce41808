// Final and temporary exits of the wrapper through the client runtime.
#include "vmcradle/job_exit.h"

#include <atomic>
#include <cassert>
#include <cstdio>

#include "api/ganto_api.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

std::atomic<bool> ended{false};
std::atomic<int> exit_status{0};

}  // namespace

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

void finish_job_after_last_look(VBOX_VM& vm, int status) {
    vm.hand_over_trickle_triggers();
    finish_job(status);
}

void temporary_exit_after_last_look(VBOX_VM& vm, int delay, const char* reason, bool notice) {
    vm.hand_over_trickle_triggers();
    temporary_exit_job(delay, reason, notice);
}

bool job_has_ended() { return ended; }

int job_exit_status() { return exit_status; }

void reset_job_exit() {
    ended = false;
    exit_status = 0;
}
