// The crash report written to standard error when the process dies of a
// fatal signal: executable, system, time, a symbolised backtrace, the
// crashed thread's registers and the loaded images. Everything that runs at
// crash time avoids the heap and stdio, so a crash inside malloc cannot hang it.
#ifndef LIB_CRASH_REPORT_H
#define LIB_CRASH_REPORT_H

#include <ucontext.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

// The version this library reports itself as.
constexpr const char* CRASH_REPORT_LIBRARY_VERSION = "7.5.0";

// Readies what the report needs but cannot safely get at crash time (the
// unwinder library, the executable's path, the local time offset). Called
// when the signal handlers are installed; may be called again at any time.
void crash_report_prepare();

// Writes the report for the calling thread to standard error.
void PrintBacktrace();
// The same for the thread that received a signal, with the registers of the
// signal's context (a ucontext_t*; null means "the calling thread, now").
void print_crash_report(const ucontext_t* signal_context);

// The executable's file name and full path. 0, or ERR_NOT_FOUND when not known; each
// output is cut to its size and always terminated.
int GetNameOfAndPathToThisProcess(char* name, int name_size, char* path, int path_size);

// One line from a stream, retrying reads interrupted by a signal, until a line
// feed, end of file, another error or a full buffer. `buf`, or null when
// nothing was read.
char* BT_PersistentFGets(char* buf, int size, FILE* f);

// Building blocks of the report, each writing to the descriptor `fd`.
//
// "System version: <name> <version> kernel <release>\n" from the text of an
// os-release file (the line feed alone when it names no system).
void crash_report_write_system_version(int fd, const char* os_release, const char* kernel);
// `t` as asctime writes it, for a local time `utc_offset` seconds ahead of UTC.
void crash_report_write_time(int fd, time_t t, long utc_offset);
// "Thread <index> crashed with X86 Thread State (64-bit):" and the registers.
void crash_report_write_thread_state(int fd, std::size_t thread_index, const ucontext_t& context);
// "Binary Images Description:" and one line per executable segment.
void crash_report_write_images(int fd);

#endif
