// Standard-stream logs of the job and the fatal-signal handlers that write
// the crash report. Set up once, on the main thread, before other threads.
#include "lib/diagnostics.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/crash_machine.h"
#include "lib/crash_report.h"
#include "lib/crash_text.h"
#include "lib/error_numbers.h"
#include "lib/exit_status.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace {

// Linux counterpart of the per-user "Library/Application Support" folder.
constexpr const char* PER_USER_LOG_DIR = "/.local/share/GANTO";

// Settings and log bookkeeping that diagnostics_init resets as a whole. A FILE pointer stays null
// until its redirect succeeds, and cycle_log refuses a null one. The sizes are running counts: the
// length of an appended log at the start plus what ganto_trace writes, without other output to the
// stream.
struct DIAG_STATE {
    bool initialized = false;
    int flags = 0;
    std::string stdout_log, stdout_archive, stderr_log, stderr_archive;
    FILE* stderr_file = nullptr;
    FILE* stdout_file = nullptr;
    double stderr_file_size = 0;
    double stdout_file_size = 0;
    double max_stderr_file_size = DIAG_DEFAULT_MAX_LOG_SIZE;
    double max_stdout_file_size = DIAG_DEFAULT_MAX_LOG_SIZE;
    std::string ganto_dir;
    std::string ganto_install_dir;
    std::string symstore;
    bool proxy_enabled = false;
    std::string proxy;
};

DIAG_STATE state;
// Kept outside DIAG_STATE, so a new diagnostics_init does not clear it.
std::atomic<bool> aborted_via_gui{false};
// Read inside signal handlers, hence atomic and apart from `state`.
std::atomic<int> signal_exit_code{STATUS_SIGNALLED};
// Thread id of the thread writing a crash report, 0 while none is.
std::atomic<long> reporting_thread{0};

// SIGFPE and SIGTRAP too: their default would end the process without the
// report, and without taking its machine down.
const int kFatalSignals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE, SIGFPE, SIGTRAP};

// Points descriptor `target` (and so its stdio stream) at `path`. On failure
// the stream keeps its old destination.
bool redirect_stream(FILE* stream, int target, const std::string& path, bool append) {
    // With O_APPEND each write goes to the current end of the file, even if another process writes
    // to the same log.
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.c_str(), mode, 0666); }));
    if (!fd.valid()) return false;
    // Buffered text belongs to the old destination; flushed after dup2 it would land in the new
    // file.
    std::fflush(stream);
    // The copy made by dup2 does not carry O_CLOEXEC, so `target` stays open in programs started
    // later.
    if (retry_on_eintr([&] { return ::dup2(fd.get(), target); }) < 0) return false;
    return true;
}

void choose_log_paths(int flags, const char* stdout_name, const char* stderr_name) {
    std::string dir;
    const char* home = std::getenv("HOME");
    // Without the flag or a usable HOME, `dir` stays empty and the logs go to the working
    // directory: the name stderr gives stderr.txt and stderr.old.
    if ((flags & DIAG_PER_USER_DIR) && home && *home) {
        dir = std::string(home) + PER_USER_LOG_DIR;
        if (!is_dir(dir.c_str())) (void)ganto_mkdir(dir.c_str());
        dir += "/";
    }
    state.stdout_log = dir + stdout_name + ".txt";
    state.stdout_archive = dir + stdout_name + ".old";
    state.stderr_log = dir + stderr_name + ".txt";
    state.stderr_archive = dir + stderr_name + ".old";
}

int redirect_stderr(int flags) {
    if (!(flags & (DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR))) return 0;
    const bool append = flags & DIAG_REDIRECT_STDERR;
    // Text already in an appended log counts toward its size limit. An overwritten log starts at
    // 0.
    if (append) (void)file_size(state.stderr_log.c_str(), state.stderr_file_size);
    if (!redirect_stream(stderr, STDERR_FILENO, state.stderr_log, append)) return ERR_FOPEN;
    // Unbuffered, so text printed before a crash is already in the log: the crash path leaves by
    // _exit, which flushes no stdio, and its own lines go straight to the descriptor.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    state.stderr_file = stderr;
    return 0;
}

int redirect_stdout(int flags) {
    if (!(flags & (DIAG_REDIRECT_STDOUT | DIAG_OVERWRITE_STDOUT))) return 0;
    const bool append = flags & DIAG_REDIRECT_STDOUT;
    if (append) (void)file_size(state.stdout_log.c_str(), state.stdout_file_size);
    if (!redirect_stream(stdout, STDOUT_FILENO, state.stdout_log, append)) return ERR_FOPEN;
    state.stdout_file = stdout;
    return 0;
}

// One line of the init data; the first setting that the line holds wins.
void read_init_data_line(const char* line, std::string& proxy_host, int& proxy_port) {
    char value[1024];
    if (parse_str(line, "<ganto_dir>", value, sizeof value)) {
        state.ganto_dir = value;
    } else if (parse_str(line, "<symstore>", value, 256)) {
        state.symstore = value;
    } else if (std::strstr(line, "<use_http_proxy/>")) {
        state.proxy_enabled = true;
    } else if (parse_str(line, "<http_server_name>", value, 256)) {
        proxy_host = value;
    } else if (const char* port = std::strstr(line, "<http_server_port>")) {
        errno = 0;
        // Conversion stops at the first character that is no digit, so the closing tag does no
        // harm: 3128 followed by a tag gives 3128. Base 0 also reads a 0x prefix as hexadecimal
        // and a leading 0 as octal.
        long v = std::strtol(port + std::strlen("<http_server_port>"), nullptr, 0);
        // strtol reports overflow through errno, and the range test keeps the cast exact. A number
        // that fails either leaves the port unchanged.
        if (errno == 0 && v >= INT_MIN && v <= INT_MAX) proxy_port = static_cast<int>(v);
    }
}

void read_init_data_settings() {
    SCOPED_FILE file(ganto_fopen("init_data.xml", "r"));
    std::string proxy_host;
    int proxy_port = 0;
    if (file) {
        MIOFILE in;
        in.init_file(file.get());
        char line[256];
        while (in.fgets(line, sizeof line)) {
            if (std::strstr(line, "</app_init_data>")) break;
            read_init_data_line(line, proxy_host, proxy_port);
        }
    }
    // Joined after the loop because host and port come on separate lines, in whatever order.
    // Without a port line the text ends in ":0".
    if (state.proxy_enabled) state.proxy = proxy_host + ":" + std::to_string(proxy_port);
}

// The texts are constants that include their line feed, so handle_signal can write them without
// formatting. Null stands for a signal not listed here.
const char* signal_line(int sig) {
    switch (sig) {
        case SIGHUP:
            return "SIGHUP: terminal line hangup\n";
        case SIGINT:
            return "SIGINT: interrupt program\n";
        case SIGILL:
            return "SIGILL: illegal instruction\n";
        case SIGABRT:
            return "SIGABRT: abort called\n";
        case SIGBUS:
            return "SIGBUS: bus error\n";
        case SIGSEGV:
            return "SIGSEGV: segmentation violation\n";
        case SIGSYS:
            return "SIGSYS: system call given invalid argument\n";
        case SIGPIPE:
            return "SIGPIPE: write on a pipe with no reader\n";
        case SIGFPE:
            return "SIGFPE: floating point exception\n";
        case SIGTRAP:
            return "SIGTRAP: trace trap\n";
        default:
            return nullptr;
    }
}

// _exit runs no exit handlers and flushes no stdio; either could block on a lock that the crashed
// thread still holds.
[[noreturn]] void exit_after_report() {
    crash_write_str(STDERR_FILENO, "\nExiting...\n");
    ::_exit(signal_exit_code.load());
}

// Only one thread writes the report. The same thread faulting again while it
// writes ends the process at once; another thread waits (bounded) for the
// first to end the process.
[[noreturn]] void report_and_exit(const ucontext_t* context) {
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    // On failure the exchange puts the current holder into `expected`, which tells a fault within
    // the report from a crash on another thread. The mark is not set back to 0, as this function
    // never returns.
    if (!reporting_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) exit_after_report();
        // 600 pauses of 100 ms make about a minute, less if signals cut pauses short. After that
        // this thread ends the process itself, even if the report is not finished.
        for (int i = 0; i < 600; ++i) {
            timespec pause{0, 100L * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(signal_exit_code.load());
    }
    // The machine first: the report runs symbol programs and may take a while.
    crash_machine_take_down(STDERR_FILENO);
    print_crash_report(context);
    exit_after_report();
}

void handle_signal(int sig, const ucontext_t* context) {
    // For the signals that return below, the interrupted code must not find its errno changed by
    // the writes made here.
    const int saved_errno = errno;
    if (const char* line = signal_line(sig)) {
        crash_write_str(STDERR_FILENO, line);
    } else {
        CRASH_TEXT<64> text;
        text.add("unknown signal ").add_signed(sig).add("\n");
        text.flush_to(STDERR_FILENO);
    }
    // These two are logged and the process goes on; the write that raised SIGPIPE then fails with
    // EPIPE. SIGHUP is not among kFatalSignals, so it gets here only through ganto_catch_signal.
    if (sig == SIGHUP || sig == SIGPIPE) {
        errno = saved_errno;
        return;
    }
    report_and_exit(context);
}

// Asked first about bus errors raised by the kernel; with null they go straight to the report.
std::atomic<DIAG_FAULT_FILTER> bus_fault_filter{nullptr};

// The installed form: the signal's context gives the crashed registers.
void catch_signal_with_context(int sig, siginfo_t* info, void* context) {
    // Loaded once, so the pointer tested is the one called even if another thread changes it. When
    // the filter returns true the faulting instruction runs again, so the filter must have removed
    // the cause by then.
    DIAG_FAULT_FILTER filter = bus_fault_filter.load();
    // Only a fault the kernel raised has an address; a SIGBUS sent by kill has none.
    if (sig == SIGBUS && info && info->si_code > 0 && filter && filter(info->si_addr)) return;
    handle_signal(sig, static_cast<const ucontext_t*>(context));
}

// sa_handler and sa_sigaction may share storage, so sa_handler means something only while
// SA_SIGINFO is clear.
bool is_ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

int install_context_handler(int sig) {
    struct sigaction action {};
    // Starting from the current action keeps its mask and its other flags, and shows whether the
    // signal is ignored. An ignored signal is left that way and counts as success.
    if (::sigaction(sig, nullptr, &action) != 0) return ERR_SIGNAL_OP;
    if (is_ignored(action)) return 0;
    action.sa_flags |= SA_SIGINFO;
    action.sa_sigaction = catch_signal_with_context;
    return ::sigaction(sig, &action, nullptr) == 0 ? 0 : ERR_SIGNAL_OP;
}

// `force` replaces the action even where the signal is ignored; without it such a signal is left
// alone and 0 is returned.
int install_plain_handler(int sig, DIAG_SIGNAL_HANDLER handler, bool force) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) return ERR_SIGNAL_OP;
    if (!force && is_ignored(action)) return 0;
    // The handler takes the signal number alone, so the flag left by install_context_handler has
    // to go.
    action.sa_flags &= ~SA_SIGINFO;
    action.sa_handler = handler;
    return ::sigaction(sig, &action, nullptr) == 0 ? 0 : ERR_SIGNAL_OP;
}

void local_time_text(char* out, std::size_t size) {
    time_t now = ::time(nullptr);
    tm local{};
    char buf[64] = "";
    // asctime_r needs at least 26 bytes and ends its text with a line feed, which is cut next so
    // that the time fits inside the brackets of a trace line. On failure the text is empty.
    if (localtime_r(&now, &local)) asctime_r(&local, buf);
    buf[std::strcspn(buf, "\n")] = '\0';
    std::snprintf(out, size, "%s", buf);
}

// Closes nothing: the log is copied aside and the descriptor pointed at a
// fresh, empty log.
int cycle_log(FILE* stream, int target, const std::string& log, const std::string& archive,
              double& size) {
    if (!stream) return ERR_FOPEN;
    // The order matters: buffered text goes into the log, the log is copied to the archive, and
    // only then does reopening without append empty it.
    std::fflush(stream);
    (void)ganto_copy(log.c_str(), archive.c_str());
    size = 0;
    return redirect_stream(stream, target, log, false) ? 0 : ERR_FOPEN;
}

}  // namespace

int diagnostics_init(int flags, const char* stdout_name, const char* stderr_name) {
    // A further call is refused until diagnostics_finish clears the mark.
    if (state.initialized) return ERR_INVALID_PARAM;
    if (((flags & DIAG_REDIRECT_STDERR) && (flags & DIAG_OVERWRITE_STDERR)) ||
        ((flags & DIAG_REDIRECT_STDOUT) && (flags & DIAG_OVERWRITE_STDOUT)) || !stdout_name ||
        !stderr_name) {
        return ERR_INVALID_PARAM;
    }
    // Drops what an earlier run left, including the size limits and the symstore, so their setters
    // take effect only when called after this.
    state = DIAG_STATE{};
    state.initialized = true;
    state.flags = flags;
    choose_log_paths(flags, stdout_name, stderr_name);

    // Archiving comes before the redirects because an overwriting redirect empties the log.
    if (flags & DIAG_ARCHIVE_STDERR)
        (void)ganto_copy(state.stderr_log.c_str(), state.stderr_archive.c_str());
    if (flags & DIAG_ARCHIVE_STDOUT)
        (void)ganto_copy(state.stdout_log.c_str(), state.stdout_archive.c_str());
    // A failed redirect returns at once, before the handlers are installed and the init data is
    // read.
    if (int rc = redirect_stderr(flags)) return rc;
    if (int rc = redirect_stdout(flags)) return rc;
    (void)ganto_install_signal_handlers();
    if (flags & DIAG_READ_INIT_DATA) read_init_data_settings();
    return 0;
}

int ganto_init_diagnostics(int flags) {
    return diagnostics_init(flags | DIAG_READ_INIT_DATA, "stdout", "stderr");
}

// The log names differ from those of ganto_init_diagnostics, so both kinds of program can keep
// separate logs in one directory.
int ganto_init_graphics_diagnostics(int flags) {
    return diagnostics_init(flags | DIAG_READ_INIT_DATA, "stdoutgfx", "stderrgfx");
}

bool diagnostics_is_initialized() { return state.initialized; }

int diagnostics_finish() {
    // Only the mark changes: the streams stay redirected, the handlers stay installed and the
    // settings can still be read.
    state.initialized = false;
    return 0;
}

int ganto_finish_diag() { return diagnostics_finish(); }

int diagnostics_cycle_logs() {
    // Only logs opened for appending are cycled, and only once the count is above the limit; an
    // equal size is left alone. An error on stderr returns before stdout is looked at.
    if ((state.flags & DIAG_REDIRECT_STDERR) &&
        state.stderr_file_size > state.max_stderr_file_size) {
        if (int rc = cycle_log(state.stderr_file, STDERR_FILENO, state.stderr_log,
                               state.stderr_archive, state.stderr_file_size)) {
            return rc;
        }
    }
    if ((state.flags & DIAG_REDIRECT_STDOUT) &&
        state.stdout_file_size > state.max_stdout_file_size) {
        return cycle_log(state.stdout_file, STDOUT_FILENO, state.stdout_log, state.stdout_archive,
                         state.stdout_file_size);
    }
    return 0;
}

void ganto_trace(const char* format, ...) {
    if (!(state.flags & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return;
    // A longer message is cut to 4095 characters.
    char message[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char when[64];
    local_time_text(when, sizeof when);
    if (state.flags & DIAG_TRACE_TO_STDERR) {
        // fprintf returns the number of characters written, which feeds the size that
        // diagnostics_cycle_logs compares. Nothing is cycled here, so that function has to be
        // called as well to keep the log bounded.
        int n = std::fprintf(stderr, "[%s] TRACE: %s\n", when, message);
        if (n > 0) state.stderr_file_size += n;
    }
    if (state.flags & DIAG_TRACE_TO_STDOUT) {
        int n = std::fprintf(stdout, "[%s] TRACE: %s\n", when, message);
        if (n > 0) state.stdout_file_size += n;
    }
}

int diagnostics_set_max_file_sizes(double stdout_max, double stderr_max) {
    // Zero leaves a limit as it is.
    if (stdout_max != 0) state.max_stdout_file_size = stdout_max;
    if (stderr_max != 0) state.max_stderr_file_size = stderr_max;
    return 0;
}

// True only when all of `bits` are set, so two flags passed together must both be on; 0 gives
// true.
bool diagnostics_is_flag_set(int bits) { return (state.flags & bits) == bits; }

std::string diagnostics_get_ganto_dir() { return state.ganto_dir; }
std::string diagnostics_get_ganto_install_dir() { return state.ganto_install_dir; }
std::string diagnostics_get_symstore() { return state.symstore; }

int diagnostics_set_symstore(const char* symstore) {
    // The first value that is not empty stays, so one read from init_data.xml is not replaced. A
    // longer text is cut to 255 characters.
    if (state.symstore.empty() && symstore) state.symstore.assign(symstore, strnlen(symstore, 255));
    return 0;
}

bool diagnostics_is_proxy_enabled() { return state.proxy_enabled; }
std::string diagnostics_get_proxy() { return state.proxy; }

int diagnostics_set_aborted_via_gui() {
    aborted_via_gui = true;
    return 0;
}

bool diagnostics_is_aborted_via_gui() { return aborted_via_gui; }

void ganto_info(const char*) {}

int diagnostics_trace_to_debugger() { return 0; }

// Signal actions belong to the whole process, so this affects all threads: a plain handler set
// earlier for one of kFatalSignals is replaced, while an ignored signal stays ignored.
int diagnostics_thread_init() {
    (void)ganto_install_signal_handlers();
    return 0;
}

int ganto_install_signal_handlers() {
    // Comes first, so the unwinder and the time offset are ready before a newly installed handler
    // can run.
    crash_report_prepare();
    int result = 0;
    for (int sig : kFatalSignals) {
        // A failure does not stop the loop, so the other signals still get their handler; the last
        // error is returned.
        if (int rc = install_context_handler(sig)) result = rc;
    }
    return result;
}

int ganto_set_signal_handler(int sig, DIAG_SIGNAL_HANDLER handler) {
    return install_plain_handler(sig, handler, false);
}

int ganto_set_signal_handler_force(int sig, DIAG_SIGNAL_HANDLER handler) {
    return install_plain_handler(sig, handler, true);
}

// Has the form of a plain handler and so no signal context; the report then shows the registers as
// captured inside print_crash_report, not those at the fault.
void ganto_catch_signal(int sig) { handle_signal(sig, nullptr); }

// Applies to the thread that writes the report and to one that gives up waiting for it.
void set_signal_exit_code(int code) { signal_exit_code = code; }

void diagnostics_set_bus_fault_filter(DIAG_FAULT_FILTER filter) { bus_fault_filter = filter; }
