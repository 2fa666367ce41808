// The final and the temporary exit, and the common exit both end in.
#include "api/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "api/msg_prefix.h"
#include "api/runtime_state.h"
#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/procinfo.h"
#include "lib/time_util.h"

using namespace ganto_runtime;

namespace {

constexpr const char* LOCK_FILE = "ganto_lockfile";
constexpr const char* FINISH_FILE = "ganto_finish_called";
constexpr const char* TEMPORARY_EXIT_FILE = "ganto_temporary_exit";

[[noreturn]] void flush_and_exit(int status) {
    std::fflush(nullptr);
    _exit(status);
}

GANTO_EXIT_FUNCTION exit_function = nullptr;

void touch_file(const char* path) { SCOPED_FILE f(ganto_fopen(path, "w")); }

// The lines of "ganto_temporary_exit": the delay, then the reason and the
// notice flag when there is a reason.
std::string temporary_exit_text(int delay, const char* reason, bool notice) {
    std::string text = std::to_string(delay) + "\n";
    if (reason) {
        text += std::string(reason) + "\n";
        if (notice) text += "notice\n";
    }
    return text;
}

// Written beside the exit file under a name of this process alone, so that a
// second job process of the slot writing its own exit cannot mix the two.
std::string temporary_exit_temp_name() {
    return std::string(TEMPORARY_EXIT_FILE) + "." + std::to_string(getpid()) + ".new";
}

// The job holding the slot lock leaves exactly one exit file: a job process
// that waited for the lock in vain may have left its temporary exit here.
void remove_other_exit_file(const char* other) {
    if (options.owns_slot && file_lock().locked) (void)ganto_delete_file(other);
}

}  // namespace

namespace ganto_runtime {

void ganto_exit(int status) {
    if (options.owns_slot && file_lock().locked) file_lock().unlock(LOCK_FILE);
    if (options.manage_descendants) kill_descendants();
    ganto_finish_diag();
    if (exit_function) {
        std::fflush(nullptr);
        exit_function(status);
        return;
    }
    flush_and_exit(status);
}

}  // namespace ganto_runtime

int ganto_finish(int status) {
    progress.fraction_done = 1;
    char prefix[256];
    std::fprintf(stderr, "%s called ganto_finish(%d)\n", ganto_msg_prefix(prefix, sizeof(prefix)),
                 status);
    // The timer thread sees `finishing` during the pause, sends its last
    // report (with auto_status) and goes quiet.
    timer.finishing = true;
    ganto_sleep(2);
    timer.disabled = true;
    remove_other_exit_file(TEMPORARY_EXIT_FILE);
    if (options.owns_slot && status == 0) touch_file(FINISH_FILE);
    ganto_exit(status);
    return 0;
}

int ganto_temporary_exit(int delay, const char* reason, bool notice) {
    // Whole or not at all: an empty or cut file would read as "start again
    // at once".
    const std::string temp_name = temporary_exit_temp_name();
    if (replace_file_whole(TEMPORARY_EXIT_FILE, temp_name.c_str(),
                           temporary_exit_text(delay, reason, notice)) != 0) {
        return ERR_FOPEN;
    }
    remove_other_exit_file(FINISH_FILE);
    ganto_exit(0);
    return 0;
}

void ganto_set_exit_function(GANTO_EXIT_FUNCTION fn) { exit_function = fn; }
