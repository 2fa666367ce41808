// Forked-worker variant of the runtime: the job runs in a child process while
// the parent talks to the client and relays suspend and resume to it.
#include "api/forked_worker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "api/app_ipc.h"
#include "api/process_exit.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/error_numbers.h"
#include "lib/exit_status.h"
#include "lib/time_util.h"

using namespace ganto_runtime;

namespace {

// The child's ending as an exit status: its own exit status, or the status
// of a fatal signal. (The raw wait status would be cut to its low byte and
// turn most failures into 0.)
int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return STATUS_SIGNALLED;
}

enum class CONTROL_RESULT { go_on, quit };

CONTROL_RESULT relay_control_msg(int child_pid) {
    char buf[MSG_CHANNEL_BUF_SIZE];
    if (!app_client_shm->segment->ctl_in.get_msg(buf)) return CONTROL_RESULT::go_on;
    if (std::strstr(buf, "<suspend/>")) kill(child_pid, SIGSTOP);
    if (std::strstr(buf, "<resume/>")) kill(child_pid, SIGCONT);
    if (std::strstr(buf, "<quit/>")) return CONTROL_RESULT::quit;
    if (std::strstr(buf, "<abort/>")) {
        kill(child_pid, SIGKILL);
        ganto_exit(STATUS_ABORTED);
        return CONTROL_RESULT::quit;
    }
    return CONTROL_RESULT::go_on;
}

// True once the child has ended (and ganto_finish was called for it).
bool child_finished(int child_pid) {
    int wait_status = 0;
    if (waitpid(child_pid, &wait_status, WNOHANG) != child_pid) return false;
    ganto_finish(exit_status_of(wait_status));
    return true;
}

}  // namespace

int start_forked_worker(GANTO_OPTIONS opts) {
    pid_t child = fork();
    if (child < 0) return ERR_FORK;
    if (child == 0) {
        opts.owns_slot = 0;
        opts.watch_client = 0;
        opts.accept_control = 0;
        opts.forked_worker = 0;
        opts.manage_descendants = 0;
        int rc = runtime_general_init(opts);
        if (rc != 0) return rc;
        return start_timer_thread();
    }
    opts.auto_status = 0;
    int rc = runtime_general_init(opts);
    if (rc != 0) {
        kill(child, SIGKILL);
        return rc;
    }
    parallel_master(child);
    return 0;
}

void parallel_master(int child_pid) {
    for (;;) {
        ganto_sleep(0.1);
        ++timer.interrupt_count;
        // Without a client there is nobody to relay for, and no heartbeat
        // whose absence could mean anything.
        if (app_client_shm) {
            handle_heartbeat_msg();
            if (relay_control_msg(child_pid) == CONTROL_RESULT::quit) break;
            if (client_dead()) break;
        }
        if (timer.interrupt_count % 10 == 0 && child_finished(child_pid)) return;
    }
    kill(child_pid, SIGKILL);
    ganto_exit(0);
}
