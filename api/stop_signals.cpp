// The handlers of the stop signals: they only write their line, note the
// signal and wake the job's main loop, which acts on it.
#include "api/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "api/request_wake.h"
#include "lib/crash_text.h"
#include "lib/error_numbers.h"

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set inside a signal handler");

const char* signal_line(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM: software termination signal\n";
        case SIGINT:
            return "SIGINT: interrupt program\n";
        default:
            return "SIGHUP: terminal line hangup\n";
    }
}

void note_stop_signal(int sig) {
    const int saved_errno = errno;
    crash_write_str(STDERR_FILENO, signal_line(sig));
    if (sig != SIGHUP) {
        stop_signal.store(sig);
        wake_main_thread();
    }
    errno = saved_errno;
}

int install(int sig) {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(sig, &action, nullptr) == 0 ? 0 : ERR_SIGNAL_OP;
}

}  // namespace

int ganto_install_stop_signal_handlers() {
    open_request_wake();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int retval = install(sig);
        if (retval) return retval;
    }
    return 0;
}

int ganto_stop_signal() { return stop_signal.load(); }

void ganto_reset_stop_signal() { stop_signal.store(0); }
