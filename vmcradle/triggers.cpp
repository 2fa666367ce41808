// Trickle trigger files, the completion trigger file and the periodic
// trickle-up.
#include "vmcradle/triggers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>

#include "api/job_runtime.h"
#include "api/reporting.h"
#include "lib/error_text.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/time_util.h"
#include "vmcradle/command_line.h"
#include "vmcradle/log_line.h"
#include "vmcradle/shared_dir.h"
#include "vmcradle/vbox.h"

namespace {

// When the completion trigger file was first seen, on the steady clock (0:
// not yet), and the elapsed time of the last periodic trickle-up.
double detect_time = 0;
double last_trickle_report_time = 0;

enum class TRIGGER_READ { ABSENT, READ, UNREADABLE, NOT_REGULAR, TOO_LARGE };

// Reads at most TRICKLE_BODY_MAX bytes of an open regular file; the text
// ends at its first NUL, as the message body is a C string.
TRIGGER_READ read_trigger_body(int fd, std::string& text) {
    std::string data(TRICKLE_BODY_MAX + 1, '\0');
    std::size_t used = 0;
    while (used < data.size()) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd, &data[used], data.size() - used); });
        if (n < 0) return TRIGGER_READ::UNREADABLE;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > TRICKLE_BODY_MAX) return TRIGGER_READ::TOO_LARGE;
    data.resize(used);
    text.assign(data.c_str());
    return TRIGGER_READ::READ;
}

// Opens shared/<leaf> without following a link and without blocking on a
// pipe, and reads it when it is a regular file of a sane size.
TRIGGER_READ read_trigger(int parent, const std::string& leaf, std::string& text) {
    SCOPED_FD fd(retry_on_eintr([&] {
        return ::openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!fd.valid()) {
        if (errno == ENOENT) return TRIGGER_READ::ABSENT;
        // A link is refused with ELOOP, a socket with ENXIO; anything else
        // (no permission, no descriptor left) is a file that cannot be read.
        return errno == ELOOP || errno == ENXIO ? TRIGGER_READ::NOT_REGULAR
                                                : TRIGGER_READ::UNREADABLE;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return TRIGGER_READ::UNREADABLE;
    if (!S_ISREG(info.st_mode)) return TRIGGER_READ::NOT_REGULAR;
    if (info.st_size > static_cast<off_t>(TRICKLE_BODY_MAX)) return TRIGGER_READ::TOO_LARGE;
    return read_trigger_body(fd.get(), text);
}

void remove_trigger(int parent, const std::string& leaf) {
    struct stat info;
    bool is_directory =
        ::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    (void)::unlinkat(parent, leaf.c_str(), is_directory ? AT_REMOVEDIR : 0);
}

// True when the client has the message; a message that could not be handed
// over (the disk is full, say) leaves its trigger file for the next check.
bool send_trickle(const std::string& name, const std::string& text) {
    int retval = ganto_send_trickle_up(name.c_str(), text.c_str());
    if (retval) {
        vmcradle_log("ganto_send_trickle_up() failed: %s\n", gantoerror(retval));
        vmcradle_log("trickle trigger file %s kept for the next check\n", name.c_str());
        return false;
    }
    vmcradle_log("sent trickle-up of variety %s\n", name.c_str());
    return true;
}

// Waits in tenths of a second while `busy` holds, at most
// TRICKLE_HANDOVER_WAIT seconds; true once it no longer holds.
bool wait_while(bool (*busy)()) {
    const DEADLINE deadline(TRICKLE_HANDOVER_WAIT);
    while (busy()) {
        if (deadline.passed()) return false;
        ganto_sleep(0.1);
    }
    return true;
}

void keep_for_the_next_run(const std::string& name) {
    vmcradle_log(
        "trickle trigger file %s kept for the next run: the client has not taken "
        "the last trickle-up\n",
        name.c_str());
}

// Handles shared/<name> once: removed when sent or when it cannot be read;
// a readable trigger waits in place while the client has still to take the
// previous trickle-up, which sending now would overwrite, and when the
// message could not be handed over. Before an exit no later check follows:
// the client is given a few seconds to take the previous trickle-up, and the
// trigger goes only once the notice of its own is on its way. False when
// the client did not take a trickle-up in time (the trigger stays).
bool handle_trickle_trigger(const std::string& name, bool before_exit) {
    std::string leaf;
    SCOPED_FD parent = open_shared_parent(name, leaf);
    if (!parent.valid()) return true;
    std::string text;
    switch (read_trigger(parent.get(), leaf, text)) {
        case TRIGGER_READ::ABSENT:
            return true;
        case TRIGGER_READ::READ:
            if (before_exit && !wait_while(ganto_trickle_up_pending)) {
                keep_for_the_next_run(name);
                return false;
            }
            if (ganto_trickle_up_pending() || !send_trickle(name, text)) return true;
            if (before_exit && !wait_while(ganto_trickle_up_queued)) {
                keep_for_the_next_run(name);
                return false;
            }
            break;
        case TRIGGER_READ::UNREADABLE:
            vmcradle_log("can't read trickle trigger file %s\n", name.c_str());
            break;
        case TRIGGER_READ::NOT_REGULAR:
            vmcradle_log("trickle trigger file %s is not a regular file; removing it\n",
                         name.c_str());
            break;
        case TRIGGER_READ::TOO_LARGE:
            vmcradle_log("trickle trigger file %s is larger than %zu bytes; removing it\n",
                         name.c_str(), TRICKLE_BODY_MAX);
            break;
    }
    remove_trigger(parent.get(), leaf);
    return true;
}

}  // namespace

void VBOX_VM::check_trickle_triggers() {
    for (const std::string& name : config().trickle_trigger_files) {
        (void)handle_trickle_trigger(name, false);
    }
}

void VBOX_VM::hand_over_trickle_triggers() {
    for (const std::string& name : config().trickle_trigger_files) {
        if (!handle_trickle_trigger(name, true)) return;
    }
    // A trickle-up an earlier check (or the periodic one) wrote goes out too.
    (void)wait_while(ganto_trickle_up_queued);
}

bool VBOX_VM::check_completion_trigger() {
    if (detect_time != 0) return monotonic_time() > detect_time + COMPLETION_DELAY;
    if (!is_shared_name_safe(config().completion_trigger_file)) return false;
    std::string path = std::string(SHARED_DIR) + "/" + config().completion_trigger_file;
    if (!ganto_file_exists(path.c_str())) return false;
    detect_time = monotonic_time();
    vmcradle_log("completion trigger file %s seen: the job ends in %.0f s\n",
                 config().completion_trigger_file.c_str(), COMPLETION_DELAY);
    return false;
}

void check_trickle_period() {
    if (trickle_period > ganto_job_elapsed_time() - last_trickle_report_time) return;
    // Waits a tick rather than overwrite a trickle-up the client has not taken.
    if (ganto_trickle_up_pending()) return;
    last_trickle_report_time = ganto_job_elapsed_time();
    vmcradle_log("Status Report: Trickle-Up Event.\n");
    char body[512];
    const int length =
        snprintf(body, sizeof(body), "<cpu_time>%f</cpu_time>", last_trickle_report_time);
    // "%f" of any double is at most 317 characters.
    assert(length > 0 && static_cast<std::size_t>(length) < sizeof(body));
    (void)length;
    int retval = ganto_send_trickle_up("cpu_time", body);
    if (retval) {
        vmcradle_log("Sending Trickle-Up Event failed (%d).\n", retval);
    }
}

void reset_trigger_state() {
    detect_time = 0;
    last_trickle_report_time = 0;
}
