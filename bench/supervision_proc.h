// What the supervision driver reads of another process from /proc: its own
// CPU time (all threads), the CPU time of its reaped children, its peak
// resident size, whether it has ended, and its children.
#ifndef BENCH_SUPERVISION_PROC_H
#define BENCH_SUPERVISION_PROC_H

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Seconds on the system-wide real-time clock, as the client emulator and the
// call log use it.
inline double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

inline void sleep_seconds(double seconds) {
    if (seconds <= 0) return;
    timespec ts{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&ts, &ts) != 0) {}
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// The fields of /proc/<pid>/stat after the command name, from the state on
// (field 3 of proc(5) is element 0); empty when the process is gone.
inline std::vector<std::string> proc_stat_fields(pid_t pid) {
    std::string text = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    std::string::size_type close = text.rfind(')');
    if (close == std::string::npos) return fields;
    char* rest = &text[close + 1];
    for (char* token = std::strtok(rest, " \n"); token; token = std::strtok(nullptr, " \n")) {
        fields.push_back(token);
    }
    return fields;
}

struct PROC_CPU {
    bool valid = false;
    double own = 0;       // seconds, every thread of the process
    double children = 0;  // seconds, the children it has reaped (and theirs)
};

inline PROC_CPU read_proc_cpu(pid_t pid) {
    PROC_CPU cpu;
    std::vector<std::string> f = proc_stat_fields(pid);
    if (f.size() < 15) return cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // utime, stime, cutime, cstime: fields 14 to 17.
    cpu.own = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
    cpu.children = (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / tick;
    // The scheduler's nanosecond figures are finer than clock ticks.
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        double ns = 0;
        bool any = false;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::string line = read_text_file(tasks + "/" + e->d_name + "/schedstat");
            if (line.empty()) continue;
            ns += std::atof(line.c_str());
            any = true;
        }
        closedir(dir);
        if (any) cpu.own = ns / 1e9;
    }
    cpu.valid = true;
    return cpu;
}

// The threads of a process: each one's name, how often it was switched to
// (voluntary and involuntary context switches: every wake-up from a wait and
// every return after preemption) and its CPU time.
struct THREAD_SWITCHES {
    pid_t tid;
    std::string name;
    long switches;
    double cpu_seconds;  // its run time (schedstat)
};

inline long status_number(const std::string& text, const char* key) {
    std::string::size_type at = text.find(key);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(key));
}

inline std::vector<THREAD_SWITCHES> read_thread_switches(pid_t pid) {
    std::vector<THREAD_SWITCHES> threads;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return threads;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string base = tasks + "/" + e->d_name;
        std::string status = read_text_file(base + "/status");
        if (status.empty()) continue;
        std::string name = read_text_file(base + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        threads.push_back({static_cast<pid_t>(std::atol(e->d_name)), name,
                           status_number(status, "\nvoluntary_ctxt_switches:") +
                               status_number(status, "\nnonvoluntary_ctxt_switches:"),
                           std::atof(read_text_file(base + "/schedstat").c_str()) / 1e9});
    }
    closedir(dir);
    return threads;
}

// Peak resident size in kilobytes (VmHWM), 0 when unknown.
inline long read_peak_rss_kb(pid_t pid) {
    std::string text = read_text_file("/proc/" + std::to_string(pid) + "/status");
    std::string::size_type at = text.find("VmHWM:");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 6);
}

// True while the process exists and has not ended (a zombie has ended).
inline bool process_running(pid_t pid) {
    std::vector<std::string> f = proc_stat_fields(pid);
    return !f.empty() && f[0] != "Z" && f[0] != "X";
}

// The children of `parent` whose command name is `name`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid <= 0) continue;
        std::string text = read_text_file(std::string("/proc/") + e->d_name + "/stat");
        std::string::size_type open = text.find('(');
        std::string::size_type close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::vector<std::string> f = proc_stat_fields(pid);
        if (f.size() < 2 || std::atol(f[1].c_str()) != parent) continue;
        if (text.compare(open + 1, close - open - 1, name) == 0) found.push_back(pid);
    }
    closedir(dir);
    return found;
}

#endif
