// Taking the job's machine down when the wrapper itself ends badly. What
// runs after a crash or in the watchdog uses async-signal-safe calls only:
// open, read, kill, nanosleep, a fork without handlers, execve, waitpid.
#include "lib/crash_machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/child_process.h"
#include "lib/crash_text.h"
#include "lib/filesys_handles.h"
#include "lib/procinfo.h"

extern char** environ;

namespace {

constexpr std::size_t NAME_SIZE = 256;
constexpr std::size_t PROGRAM_SIZE = 4096;
// Tenths of a second a killed process is given to be gone.
constexpr int KILL_WAIT_TENTHS = 50;
constexpr int POWEROFF_SECONDS = 20;
// The watchdog's descriptor of the pipe whose end tells of the wrapper's.
constexpr int WATCHDOG_FD = 3;

struct MACHINE {
    char name[NAME_SIZE];
    int pid;
    long long start;  // the process's start time in clock ticks; -1 when unknown
};

// Written on the main thread before `published` is set; read by the crash
// path on any thread once it is.
MACHINE machine{};
char vboxmanage[PROGRAM_SIZE] = "";
std::atomic<bool> published{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read inside a signal handler");
bool armed = false;
int watchdog_pipe = -1;  // the wrapper's end; -1 while there is no watchdog

void pause_tenth() {
    timespec tenth{0, 100L * 1000 * 1000};
    (void)::nanosleep(&tenth, nullptr);
}

void copy_text(char* out, std::size_t size, const char* text) {
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The machine's process still runs: it exists, is no zombie, and is the
// process published (same start time), not one that took its id over.
bool machine_runs(const MACHINE& m) {
    char state = 0;
    long long start = -1;
    if (!read_process_state(m.pid, state, start)) return ::kill(m.pid, 0) == 0 && m.start < 0;
    if (state == 'Z' || state == 'X') return false;
    return m.start < 0 || start < 0 || start == m.start;
}

bool wait_until_gone(const MACHINE& m, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (!machine_runs(m)) return true;
        pause_tenth();
    }
    return !machine_runs(m);
}

// fork() runs the atfork handlers, which may take locks the crashed thread
// holds; this does not.
pid_t fork_without_handlers() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// "VBoxManage controlvm NAME poweroff", silenced, within POWEROFF_SECONDS.
bool run_poweroff(const char* program, const char* name) {
    if (!program[0]) return false;
    char* const argv[] = {const_cast<char*>("VBoxManage"), const_cast<char*>("controlvm"),
                          const_cast<char*>(name), const_cast<char*>("poweroff"), nullptr};
    const pid_t child = fork_without_handlers();
    if (child < 0) return false;
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        ::execve(program, argv, environ);
        ::_exit(PROGRAM_NOT_FOUND);
    }
    int status = 0;
    for (int i = 0; i < POWEROFF_SECONDS * 10; ++i) {
        const pid_t r = retry_on_eintr([&] { return ::waitpid(child, &status, WNOHANG); });
        if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0) return false;
        pause_tenth();
    }
    (void)::kill(child, SIGKILL);
    (void)retry_on_eintr([&] { return ::waitpid(child, &status, 0); });
    return false;
}

void write_outcome(int fd, const char* who, const MACHINE& m, const char* outcome) {
    CRASH_TEXT<512> line;
    line.add(who).add("machine ").add(m.name).add(" (process ").add_signed(m.pid).add(") ");
    line.add(outcome).add("\n");
    line.flush_to(fd);
}

void take_down(const MACHINE& m, const char* program, int fd, const char* who) {
    if (!m.name[0] || m.pid <= 0 || !machine_runs(m)) return;
    (void)::kill(m.pid, SIGKILL);
    if (wait_until_gone(m, KILL_WAIT_TENTHS)) {
        write_outcome(fd, who, m, "was still running and has been ended.");
        return;
    }
    (void)run_poweroff(program, m.name);
    if (wait_until_gone(m, KILL_WAIT_TENTHS)) {
        write_outcome(fd, who, m, "was still running and has been powered off.");
        return;
    }
    write_outcome(fd, who, m, "could not be stopped: it is still running.");
}

// --- The watchdog: a child of the wrapper that waits for its end. ---

// Reads one whole record; false at the end of the pipe (the wrapper is gone).
bool read_record(int fd, MACHINE& m) {
    char* out = reinterpret_cast<char*>(&m);
    std::size_t got = 0;
    while (got < sizeof m) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd, out + got, sizeof m - got); });
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Keeps only the pipe and a log file on standard error: a stream of the
// wrapper's that stayed open here would keep its reader waiting.
void keep_only_watchdog_descriptors(int pipe_fd) {
    if (pipe_fd != WATCHDOG_FD) {
        ::dup2(pipe_fd, WATCHDOG_FD);
    } else {
        ::fcntl(WATCHDOG_FD, F_SETFD, 0);
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    struct stat info {};
    const bool log_file = ::fstat(STDERR_FILENO, &info) == 0 && S_ISREG(info.st_mode);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        if (!log_file) ::dup2(null_fd, STDERR_FILENO);
    }
    if (::syscall(SYS_close_range, WATCHDOG_FD + 1, ~0U, 0) != 0) {
        for (int fd = WATCHDOG_FD + 1; fd < 65536; ++fd) ::close(fd);
    }
}

// Handlers of the wrapper make no sense here; the terminal's signals (an
// interrupt typed at it reaches the whole group) are ignored.
void reset_watchdog_signals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        const bool ignored = sig == SIGINT || sig == SIGHUP || sig == SIGQUIT || sig == SIGTSTP ||
                             sig == SIGTTIN || sig == SIGTTOU || sig == SIGPIPE;
        (void)::signal(sig, ignored ? SIG_IGN : SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void watchdog_main(int pipe_fd) {
    reset_watchdog_signals();
    keep_only_watchdog_descriptors(pipe_fd);
    // Out of the slot, so that it holds no directory of the job.
    int ignored = ::chdir("/");
    (void)ignored;
    (void)::prctl(PR_SET_NAME, "vmcradle-watch", 0, 0, 0);
    MACHINE current = machine;
    MACHINE next{};
    while (read_record(WATCHDOG_FD, next)) current = next;
    for (int i = 0; i < CRASH_MACHINE_WATCHDOG_GRACE_SECONDS * 10 && machine_runs(current); ++i) {
        pause_tenth();
    }
    take_down(current, vboxmanage, STDERR_FILENO, "Watchdog, after the wrapper's end: ");
    ::_exit(0);
}

void start_watchdog() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[1]);
        watchdog_main(ends[0]);
    }
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return;
    }
    watchdog_pipe = ends[1];
}

void tell_watchdog(const MACHINE& m) {
    if (watchdog_pipe < 0) return;
    // One record is smaller than PIPE_BUF, so it is written whole.
    (void)retry_on_eintr([&] { return ::write(watchdog_pipe, &m, sizeof m); });
}

}  // namespace

void crash_machine_arm() { armed = true; }

void crash_machine_publish(const char* name, int pid) {
    if (!armed) return;
    MACHINE m{};
    copy_text(m.name, sizeof m.name, name ? name : "");
    m.pid = pid;
    char state = 0;
    m.start = -1;
    if (pid <= 0 || !read_process_state(pid, state, m.start)) m.start = -1;
    std::string program;
    if (!vboxmanage[0] && find_program("VBoxManage", std::getenv("PATH"), program) == 0) {
        copy_text(vboxmanage, sizeof vboxmanage, program.c_str());
    }
    published.store(false);
    machine = m;
    published.store(true);
    if (pid <= 0) return;
    if (watchdog_pipe < 0) {
        start_watchdog();
    } else {
        tell_watchdog(m);
    }
}

void crash_machine_take_down(int fd) {
    if (!published.load()) return;
    take_down(machine, vboxmanage, fd, "Crash: ");
}
