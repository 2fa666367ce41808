// The backtrace section of the crash report: one line per stack frame of the
// calling thread, named by the dynamic loader and, where the programs exist,
// demangled by c++filt and given function, file and line by addr2line.
#ifndef LIB_CRASH_BACKTRACE_H
#define LIB_CRASH_BACKTRACE_H

#include <ucontext.h>

// Writes the calling thread's frames to `fd`. `context` (may be null) is the
// interrupted state of a signal, whose instruction pointer is exact rather
// than a return address. Every symbol program gets a bounded time to answer.
void crash_write_backtrace(int fd, const ucontext_t* context);

#endif
