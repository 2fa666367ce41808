// Standard-stream logs and fatal-signal handling: points standard error (and
// on request standard output) at log files in the slot, installs the handlers
// that print the crash report, and keeps the init data's directory and proxy.
#ifndef LIB_DIAGNOSTICS_H
#define LIB_DIAGNOSTICS_H

#include <string>

// Bits of the diagnostics flags. The runtime starts with 551, to which
// ganto_init_diagnostics adds DIAG_READ_INIT_DATA (4647 in all).
constexpr int DIAG_ARCHIVE_STDERR = 0x8;      // copy stderr log to its archive
constexpr int DIAG_ARCHIVE_STDOUT = 0x10;     // copy stdout log to its archive
constexpr int DIAG_REDIRECT_STDERR = 0x20;    // stderr appends to its log
constexpr int DIAG_REDIRECT_STDOUT = 0x40;    // stdout appends to its log
constexpr int DIAG_OVERWRITE_STDERR = 0x80;   // stderr truncates its log
constexpr int DIAG_OVERWRITE_STDOUT = 0x100;  // stdout truncates its log
constexpr int DIAG_TRACE_TO_STDERR = 0x200;   // ganto_trace writes to stderr
constexpr int DIAG_TRACE_TO_STDOUT = 0x400;   // ganto_trace writes to stdout
constexpr int DIAG_READ_INIT_DATA = 0x1000;   // read dirs and proxy from init data
constexpr int DIAG_PER_USER_DIR = 0x2000;     // logs in the user's data folder

// Both log sizes start at this maximum (2 MiB).
constexpr double DIAG_DEFAULT_MAX_LOG_SIZE = 2097152;

// diagnostics_init(flags | DIAG_READ_INIT_DATA, "stdout", "stderr").
[[nodiscard]] int ganto_init_diagnostics(int flags);
// The same with "stdoutgfx" and "stderrgfx".
[[nodiscard]] int ganto_init_graphics_diagnostics(int flags);

// Sets up the logs named "<name>.txt" (archives "<name>.old") in the current
// directory, or in the user's data folder with DIAG_PER_USER_DIR. 0 on
// success; ERR_INVALID_PARAM when already initialised or for contradictory flags (nothing
// changed); ERR_FOPEN when a log cannot be opened (that stream is left as it was).
[[nodiscard]] int diagnostics_init(int flags, const char* stdout_name, const char* stderr_name);
bool diagnostics_is_initialized();
// Mark the diagnostics as finished (nothing is closed); both return 0.
int ganto_finish_diag();
int diagnostics_finish();

// Rotates a log that has grown past its maximum: copies it to its archive and
// starts it afresh. ERR_FOPEN when a log to rotate cannot be reopened.
[[nodiscard]] int diagnostics_cycle_logs();
// "[<asctime>] TRACE: <message>\n" to the streams chosen by the flags.
void ganto_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A 0 leaves that maximum unchanged. Returns 0.
int diagnostics_set_max_file_sizes(double stdout_max, double stderr_max);
// True when all of `bits` are set in the flags.
bool diagnostics_is_flag_set(int bits);

std::string diagnostics_get_ganto_dir();
std::string diagnostics_get_ganto_install_dir();  // always empty here
std::string diagnostics_get_symstore();
// Sets the symbol store only while it is empty. Returns 0.
int diagnostics_set_symstore(const char* symstore);
bool diagnostics_is_proxy_enabled();
// "host:port" when the init data enabled the HTTP proxy, else empty.
std::string diagnostics_get_proxy();

// Marks the run as aborted by the user (the timer thread, before it ends a
// self-handled abort). Returns 0.
int diagnostics_set_aborted_via_gui();
bool diagnostics_is_aborted_via_gui();

// Informational hook; prints nothing in this system.
void ganto_info(const char* text);
// Always 0: no debugger is attached to.
int diagnostics_trace_to_debugger();
// Installs the signal handlers. Returns 0.
int diagnostics_thread_init();

// Fatal-signal handlers for SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS,
// SIGPIPE, SIGFPE and SIGTRAP (leaving alone any that are ignored). 0, or ERR_SIGNAL_OP when one
// could not be installed.
int ganto_install_signal_handlers();
using DIAG_SIGNAL_HANDLER = void (*)(int);
// Replaces only the handler of `sig`, keeping the action's mask and flags,
// unless the signal is ignored. 0, or ERR_SIGNAL_OP on failure.
int ganto_set_signal_handler(int sig, DIAG_SIGNAL_HANDLER handler);
// The same, even over an ignored signal.
int ganto_set_signal_handler_force(int sig, DIAG_SIGNAL_HANDLER handler);
// Writes the signal's line to stderr. SIGHUP and SIGPIPE return; any other
// signal takes the job's machine down (lib/crash_machine.h), writes the
// crash report and "\nExiting...\n" and ends the process at once with the
// signal exit code (STATUS_SIGNALLED, lib/exit_status.h).
void ganto_catch_signal(int sig);
void set_signal_exit_code(int code);
// A SIGBUS whose faulting address the filter takes (it returns true, having
// made the address readable) is no crash: the access is made again.
// The filter runs inside the signal handler.
using DIAG_FAULT_FILTER = bool (*)(void* address);
void diagnostics_set_bus_fault_filter(DIAG_FAULT_FILTER filter);

#endif
