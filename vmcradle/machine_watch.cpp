// The machine's process, watched through a process descriptor or its id.
#include "vmcradle/machine_watch.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "lib/procinfo.h"

namespace {

// A process descriptor for `pid`, or -1 where the kernel has none.
int open_process_descriptor(int pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

double clock_seconds(clockid_t clock) {
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The wall time at which a process started `start_ticks` after boot; -1
// when the clocks cannot tell.
double start_wall_time(long long start_ticks) {
#ifdef CLOCK_BOOTTIME
    const long hertz = sysconf(_SC_CLK_TCK);
    const double since_boot = clock_seconds(CLOCK_BOOTTIME);
    const double wall = clock_seconds(CLOCK_REALTIME);
    if (hertz <= 0 || since_boot < 0 || wall < 0) return -1;
    return wall - (since_boot - static_cast<double>(start_ticks) / static_cast<double>(hertz));
#else
    (void)start_ticks;
    return -1;
#endif
}

// Clock ticks and the clocks behind start_wall_time differ by a few
// hundredths of a second.
constexpr double START_TIME_SLACK = 0.05;

// True when the process that started at `start_ticks` started after the
// last change of the file at `path` (when both times are known).
bool started_after_last_change(long long start_ticks, const std::string& path) {
    struct stat info;
    if (start_ticks < 0 || stat(path.c_str(), &info) != 0) return false;
    const double started = start_wall_time(start_ticks);
    const double changed =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return started >= 0 && started > changed + START_TIME_SLACK;
}

}  // namespace

long long process_start_ticks(int pid) {
    char state = 0;
    long long start = -1;
    if (pid <= 0 || !read_process_state(pid, state, start)) return -1;
    return state == 'Z' || state == 'X' ? -1 : start;
}

void MACHINE_WATCH::watch(int pid, const std::string& log_path) {
    pid_ = pid;
    ended_ = false;
    descriptor_.reset(open_process_descriptor(pid));
    start_ticks_ = process_start_ticks(pid);
    if (pid <= 0 || !process_exists(pid) || started_after_last_change(start_ticks_, log_path)) {
        ended_ = true;
        descriptor_.reset();
    }
}

bool MACHINE_WATCH::ended() {
    if (ended_ || pid_ <= 0) return ended_;
    if (descriptor_.valid()) {
        struct pollfd look = {descriptor_.get(), POLLIN, 0};
        ended_ = poll(&look, 1, 0) > 0;
    } else if (!process_exists(pid_)) {
        ended_ = true;
    } else if (start_ticks_ >= 0) {
        // The same id, but a process that started at another time (or one
        // that has ended and waits to be collected) is not the machine's.
        ended_ = process_start_ticks(pid_) != start_ticks_;
    }
    return ended_;
}
