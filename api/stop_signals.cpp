// The handlers of the signals that do not mean a crash: a stop request only
// writes its line, notes the signal and wakes the job's main loop, which
// acts on it; every other signal whose default would end (or stop) the
// process is ignored, so that none ends the wrapper with its machine left
// running.
#include "api/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "api/request_wake.h"
#include "lib/crash_text.h"
#include "lib/error_numbers.h"

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set inside a signal handler");

enum class MEANING {
    stop,            // its line, then handled as the client's quit
    ignore,          // its line, nothing else
    ignore_quietly,  // nothing at all (timers, a file too large: they may come often)
    ignore_by_kernel,
};

struct SIGNAL_MEANING {
    int sig;
    MEANING meaning;
    const char* line;
};

// By what each signal means to a job that a client runs in the background.
// The terminal's job-control signals are ignored by the kernel's own means:
// a caught SIGTTOU or SIGTTIN would have the write or read restarted for
// ever, while an ignored one lets it proceed or fail.
const SIGNAL_MEANING SIGNAL_MEANINGS[] = {
    {SIGTERM, MEANING::stop, "SIGTERM: software termination signal\n"},
    {SIGINT, MEANING::stop, "SIGINT: interrupt program\n"},
    {SIGQUIT, MEANING::stop, "SIGQUIT: quit program\n"},
    {SIGXCPU, MEANING::stop, "SIGXCPU: cpu time limit exceeded\n"},
    {SIGPWR, MEANING::stop, "SIGPWR: power failure\n"},
    {SIGHUP, MEANING::ignore, "SIGHUP: terminal line hangup\n"},
    {SIGUSR1, MEANING::ignore, "SIGUSR1: user defined signal 1\n"},
    {SIGUSR2, MEANING::ignore, "SIGUSR2: user defined signal 2\n"},
    {SIGSTKFLT, MEANING::ignore, "SIGSTKFLT: stack fault\n"},
    {SIGALRM, MEANING::ignore_quietly, nullptr},
    {SIGVTALRM, MEANING::ignore_quietly, nullptr},
    {SIGPROF, MEANING::ignore_quietly, nullptr},
    {SIGXFSZ, MEANING::ignore_quietly, nullptr},
    {SIGPOLL, MEANING::ignore_quietly, nullptr},
    {SIGTSTP, MEANING::ignore_by_kernel, nullptr},
    {SIGTTIN, MEANING::ignore_by_kernel, nullptr},
    {SIGTTOU, MEANING::ignore_by_kernel, nullptr},
};

const SIGNAL_MEANING* meaning_of(int sig) {
    for (const SIGNAL_MEANING& m : SIGNAL_MEANINGS)
        if (m.sig == sig) return &m;
    return nullptr;
}

void write_real_time_line(int sig) {
    CRASH_TEXT<64> text;
    text.add("real-time signal ").add_signed(sig).add("\n");
    text.flush_to(STDERR_FILENO);
}

void note_signal(int sig) {
    const int saved_errno = errno;
    const SIGNAL_MEANING* m = meaning_of(sig);
    if (!m) {
        write_real_time_line(sig);
    } else if (m->line) {
        crash_write_str(STDERR_FILENO, m->line);
    }
    if (m && m->meaning == MEANING::stop) {
        stop_signal.store(sig);
        wake_main_thread();
    }
    errno = saved_errno;
}

// A signal that is to be ignored keeps a handler somebody else installed
// (the runtime's timer signal), and an ignoring disposition of the parent.
int install(int sig, bool only_over_default) {
    struct sigaction action {};
    if (only_over_default) {
        if (sigaction(sig, nullptr, &action) != 0) return ERR_SIGNAL_OP;
        if ((action.sa_flags & SA_SIGINFO) || action.sa_handler != SIG_DFL) return 0;
        action = {};
    }
    const SIGNAL_MEANING* m = meaning_of(sig);
    action.sa_handler = m && m->meaning == MEANING::ignore_by_kernel ? SIG_IGN : note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(sig, &action, nullptr) == 0 ? 0 : ERR_SIGNAL_OP;
}

}  // namespace

int ganto_install_stop_signal_handlers() {
    open_request_wake();
    int result = 0;
    for (const SIGNAL_MEANING& m : SIGNAL_MEANINGS) {
        int retval = install(m.sig, m.meaning != MEANING::stop && m.sig != SIGHUP);
        if (retval) result = retval;
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        int retval = install(sig, true);
        if (retval) result = retval;
    }
    return result;
}

int ganto_stop_signal() { return stop_signal.load(); }

void ganto_reset_stop_signal() { stop_signal.store(0); }
