// Process-table snapshots read from /proc, process-tree CPU accounting, and
// signalling of single processes and of the job's descendants.
#include "lib/procinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/crash_text.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "lib/time_util.h"

namespace {

// Takes snapshots of processes from /proc into a map keyed by pid, links parents to children, and
// uses the result to add up CPU time and memory or to signal whole process trees. A snapshot is
// filled first, then find_children links it, and only then can the accounting and descendant walks
// run. Those walks share the visited and is_client_process flags in the map, so procinfo_app must
// come before procinfo_non_ganto on the same snapshot, and a fresh count needs a fresh snapshot.
// Other functions start programs, wait for them and read their CPU time.
double clock_ticks_per_second() {
    static const double ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? static_cast<double>(t) : 100.0;
    }();
    return ticks;
}

double page_size_bytes() {
    static const double size = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<double>(s) : 4096.0;
    }();
    return size;
}

// The scheduling priority on the scale where the client's idle priority
// (nice 19) is 12 and an ordinary process 31; below 13 counts as low.
bool is_low_priority(long nice) {
    // Nice 19 gives 12 and is low; nice 18 gives 13 and is not.
    const long pri = 31 - nice;
    return pri < 13;
}

bool name_contains_ganto(const std::string& name) {
    // Adding to i rather than subtracting from size() keeps the unsigned arithmetic from wrapping
    // for names shorter than five characters.
    for (std::size_t i = 0; i + 5 <= name.size(); ++i) {
        if (strncasecmp(name.c_str() + i, "ganto", 5) == 0) return true;
    }
    return false;
}

bool is_all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Reads a small file (a /proc stat line) into `out`. False if unreadable.
bool read_small_file(const std::string& path, std::string& out) {
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    char buf[4096];
    ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buf, sizeof buf - 1); });
    // An empty read counts as failure too, as there is no stat line to parse.
    if (n <= 0) return false;
    out.assign(buf, static_cast<std::size_t>(n));
    return true;
}

// Reads a file of any length (a children list may be long) into `out`.
bool read_whole_file(const std::string& path, std::string& out) {
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    // Callers reuse the same string, so the text of the previous file must go first.
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Whether the kernel keeps the per-thread lists of children in /proc.
bool have_children_lists() {
    // Tested once per process and remembered, since the answer depends on how the kernel was
    // built.
    static const bool have = ::access("/proc/thread-self/children", R_OK) == 0;
    return have;
}

// Appends the children of every thread of the process whose /proc directory
// is `dir`; a process that ended meanwhile has none.
void append_children(const std::string& dir, std::vector<int>& pids) {
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir((dir + "/task").c_str()), ::closedir);
    if (!tasks) return;
    std::string list;
    while (dirent* task = ::readdir(tasks.get())) {
        if (!is_all_digits(task->d_name)) continue;
        if (!read_whole_file(dir + "/task/" + task->d_name + "/children", list)) continue;
        char* end = nullptr;
        // strtol skips leading blanks and moves end past each number. For "12 34 " it yields 12,
        // then 34, then finds no digits and leaves end at the start, which ends the loop.
        for (const char* at = list.c_str();; at = end) {
            long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            if (pid > 0) pids.push_back(static_cast<int>(pid));
        }
    }
}

// Refuses ids that would reach a whole process group or every process.
bool signal_one_process(int pid, int sig) {
    // kill() takes 0 as the caller's own process group, -1 as every process it may signal, and
    // other negative values as a group.
    if (pid <= 0) return false;
    return ::kill(pid, sig) == 0;
}

void append_descendants(int pid, PROC_MAP& pm, std::vector<int>& pids) {
    auto it = pm.find(pid);
    if (it == pm.end()) return;
    for (int child : it->second.child_pids) {
        auto c = pm.find(child);
        if (c == pm.end() || c->second.visited) continue;
        // Marked before the recursion, so a cycle in the parent links cannot recurse for ever or
        // list a process twice. The starting process must be marked by the caller.
        c->second.visited = true;
        pids.push_back(child);
        append_descendants(child, pm, pids);
    }
}

void add_own_figures(PROCINFO& total, PROCINFO& p) {
    total.system_cpu += p.system_cpu;
    total.user_cpu += p.user_cpu;
    total.vsz_bytes += p.vsz_bytes;
    total.rss_bytes += p.rss_bytes;
}

bool is_listed(const std::vector<int>* pids, int pid) {
    if (!pids) return false;
    for (int p : *pids) {
        if (p == pid) return true;
    }
    return false;
}

}  // namespace

bool parse_proc_stat(const char* text, PROCINFO& p) {
    // "pid (comm) state ppid ..."; the name may itself hold spaces and
    // parentheses, so it ends at the last ")".
    const char* open = std::strchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (!open || !close || close < open) return false;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) return false;

    char state = 0;
    int ppid = 0;
    unsigned long majflt = 0, vsize = 0;
    unsigned long long utime = 0, stime = 0;
    long nice = 0, rss = 0;
    // Fields 3 to 24 of proc(5): state, ppid, ..., majflt (12), utime (14),
    // stime (15), nice (19), vsize (23), rss (24).
    int n = std::sscanf(close + 1,
                        " %c %d %*d %*d %*d %*d %*u %*u %*u %lu %*u %llu %llu"
                        " %*d %*d %*d %ld %*d %*d %*u %lu %ld",
                        &state, &ppid, &majflt, &utime, &stime, &nice, &vsize, &rss);
    // Fields read with an asterisk are not counted, so a full match is 8. p is written only after
    // this check and is unchanged on failure.
    if (n != 8) return false;

    p.pid = static_cast<int>(pid);
    p.ppid = ppid;
    p.exe_name.assign(open + 1, static_cast<std::size_t>(close - open - 1));
    p.pageins = majflt;
    // utime is in clock ticks: 250 ticks at 100 per second are 2.5 seconds. rss below is in pages
    // and is scaled by the page size.
    p.user_cpu = static_cast<double>(utime) / clock_ticks_per_second();
    p.system_cpu = static_cast<double>(stime) / clock_ticks_per_second();
    p.vsz_bytes = static_cast<double>(vsize);
    p.rss_bytes = static_cast<double>(rss) * page_size_bytes();
    p.low_priority = is_low_priority(nice);
    return true;
}

int procinfo_setup_from(const char* proc_root, PROC_MAP& pm) {
    pm.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root), ::closedir);
    if (!dir) return ERR_FOPEN;
    const int self = static_cast<int>(::getpid());
    while (dirent* entry = ::readdir(dir.get())) {
        if (!is_all_digits(entry->d_name)) continue;
        std::string text;
        // A process that ended since the listing is simply left out.
        if (!read_small_file(std::string(proc_root) + "/" + entry->d_name + "/stat", text)) {
            continue;
        }
        PROCINFO p;
        if (!parse_proc_stat(text.c_str(), p)) continue;
        // The flag marks the calling process and anything with "ganto" in its name, in any letter
        // case, which procinfo_non_ganto then leaves out.
        p.is_client_process = p.pid == self || name_contains_ganto(p.exe_name);
        pm.emplace(p.pid, std::move(p));
    }
    if (pm.empty()) return ERR_FGETS;
    // Linking waits until the map is complete, because a child may be listed before its parent.
    find_children(pm);
    return 0;
}

int procinfo_setup(PROC_MAP& pm) { return procinfo_setup_from("/proc", pm); }

int procinfo_tree_setup(int pid, PROC_MAP& pm) {
    pm.clear();
    // This error differs from ERR_NOT_FOUND, so the caller can tell that it should fall back to
    // the full table.
    if (!have_children_lists()) return ERR_FOPEN;
    const int self = static_cast<int>(::getpid());
    std::vector<int> pending{pid};
    while (!pending.empty()) {
        const int next = pending.back();
        pending.pop_back();
        // A pid already in the map is not read again, which also ends the loop if the lists ever
        // lead back to an earlier process.
        if (next <= 0 || pm.count(next)) continue;
        const std::string dir = "/proc/" + std::to_string(next);
        std::string text;
        PROCINFO p;
        // A descendant that ended since its parent's list was read is left out.
        if (!read_small_file(dir + "/stat", text) || !parse_proc_stat(text.c_str(), p)) continue;
        p.is_client_process = p.pid == self || name_contains_ganto(p.exe_name);
        pm.emplace(p.pid, std::move(p));
        append_children(dir, pending);
    }
    if (pm.empty()) return ERR_NOT_FOUND;
    find_children(pm);
    return 0;
}

void find_children(PROC_MAP& pm) {
    for (auto& entry : pm) {
        auto parent = pm.find(entry.second.ppid);
        // A process whose parent is not in the map stays unlinked. Run this once per snapshot,
        // because a second run would append every child again.
        if (parent != pm.end() && entry.first != entry.second.ppid) {
            parent->second.child_pids.push_back(entry.first);
        }
    }
}

void add_child_totals(PROCINFO& total, PROC_MAP& pm, PROCINFO& process) {
    for (int child_pid : process.child_pids) {
        auto it = pm.find(child_pid);
        if (it == pm.end()) continue;
        PROCINFO& child = it->second;
        // Already counted (a cycle in a torn snapshot, or a listed process):
        // skip it but go on with its siblings.
        if (child.visited) continue;
        // CPU time is added up, but memory takes the largest single process. If total holds 100 MB
        // and the children use 60 and 150 MB, the result is 150 MB, not 310.
        total.system_cpu += child.system_cpu;
        total.user_cpu += child.user_cpu;
        child.visited = true;
        child.is_client_process = true;
        if (child.vsz_bytes > total.vsz_bytes) total.vsz_bytes = child.vsz_bytes;
        if (child.rss_bytes > total.rss_bytes) total.rss_bytes = child.rss_bytes;
        add_child_totals(total, pm, child);
    }
}

void procinfo_app(PROCINFO& total, const std::vector<int>* other_pids, PROC_MAP& pm,
                  const char* graphics_exe) {
    for (auto& entry : pm) {
        PROCINFO& p = entry.second;
        // total.pid must be set beforehand, as it names the root. The visited test keeps a listed
        // process that was already reached as someone's child from being counted twice.
        if (!p.visited && (p.pid == total.pid || is_listed(other_pids, p.pid))) {
            add_own_figures(total, p);
            p.is_client_process = true;
            p.visited = true;
            add_child_totals(total, pm, p);
        }
        // Only flagged, not added to total, so that it does not count as outside load either.
        if (graphics_exe && p.exe_name == graphics_exe) p.is_client_process = true;
    }
}

void procinfo_non_ganto(PROCINFO& total, PROC_MAP& pm) {
    for (auto& entry : pm) {
        PROCINFO& p = entry.second;
        if (p.is_client_process || p.visited) continue;
        if (p.exe_name == "VBoxSVC" || p.exe_name == "VBoxXPCOMIPCD") continue;
        add_own_figures(total, p);
    }
}

double process_tree_cpu_time(int pid) {
    PROC_MAP pm;
    // Only the tree is read where the kernel lists children: the full table
    // of a busy host costs many times more, every tenth second.
    int retval = procinfo_tree_setup(pid, pm);
    // The process is gone, so reading the full table would find nothing more; other failures do
    // fall back to it.
    if (retval == ERR_NOT_FOUND) return 0;
    if (retval != 0 && procinfo_setup(pm) != 0) return 0;
    PROCINFO total;
    total.pid = pid;
    procinfo_app(total, nullptr, pm, nullptr);
    return total.user_cpu + total.system_cpu;
}

int kill_program(int pid) { return signal_one_process(pid, SIGKILL) ? 0 : ERR_KILL; }

bool process_exists(int pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) return true;
    // A refusal such as EPERM still proves that the process exists; only ESRCH means that there is
    // none.
    return errno != ESRCH;
}

bool process_running(int pid) {
    if (!process_exists(pid)) return false;
    char state = 0;
    long long start = -1;
    if (!read_process_state(pid, state, start)) return true;
    return state != 'Z' && state != 'X';
}

void get_descendants(int pid, std::vector<int>& pids) {
    pids.clear();
    PROC_MAP pm;
    if (procinfo_setup(pm) != 0) return;
    auto self = pm.find(pid);
    // Marks the root itself, so a cycle leading back to it cannot put it among its own
    // descendants.
    if (self != pm.end()) self->second.visited = true;
    append_descendants(pid, pm, pids);
}

bool any_process_exists(std::vector<int>& pids) {
    for (int pid : pids) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 for a child of the caller that is still running. A child
        // that has ended is reaped here, so its status cannot be collected again later.
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) return true;
    }
    return false;
}

void kill_all(std::vector<int>& pids) {
    for (int pid : pids) signal_one_process(pid, SIGTERM);
}

void kill_descendants(int child_pid) {
    std::vector<int> descendants;
    // The list is taken before any signal is sent: once a parent dies its children get a new
    // parent and may no longer be found below this process.
    get_descendants(static_cast<int>(::getpid()), descendants);
    if (child_pid == 0) {
        kill_all(descendants);
        return;
    }
    signal_one_process(child_pid, SIGTERM);
    // Gives child_pid the chance to shut down its own children, with at most ten pauses before the
    // rest are signalled directly.
    for (int i = 0; i < 10 && any_process_exists(descendants); ++i) ganto_sleep(1);
    if (!any_process_exists(descendants)) return;
    kill_all(descendants);
    // A second snapshot catches processes started since the first one.
    get_descendants(static_cast<int>(::getpid()), descendants);
    kill_all(descendants);
}

void suspend_or_resume_process(int pid, bool resume) {
    // SIGSTOP cannot be caught or ignored, so the process has no say in being paused.
    signal_one_process(pid, resume ? SIGCONT : SIGSTOP);
}

void suspend_or_resume_descendants(bool resume) {
    std::vector<int> descendants;
    // The caller is not in its own list, so it keeps running and can resume the others later.
    get_descendants(static_cast<int>(::getpid()), descendants);
    for (int pid : descendants) suspend_or_resume_process(pid, resume);
}

int run_program(const char* dir, const char* file, int argc, char* const argv[], double wait_secs,
                int& pid) {
    if (!file || !argv || argc < 0 || argv[argc] != nullptr) return ERR_INVALID_PARAM;
    pid_t child = ::fork();
    if (child < 0) return ERR_FORK;
    if (child == 0) {
        // Next to nothing but system calls here: the parent may have other threads.
        if (dir && *dir && ::chdir(dir) != 0) ::_exit(errno);
        ::execv(file, argv);
        const int err = errno;
        CRASH_TEXT<512> text;
        text.add("execv: ").add(std::strerror(err)).add("\n");
        text.flush_to(STDERR_FILENO);
        ::_exit(err);
    }
    if (wait_secs != 0) {
        ganto_sleep(3);
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return -1;
    }
    pid = static_cast<int>(child);
    return 0;
}

int get_exit_status(int pid) {
    int status = 0;
    if (pid <= 0) return ERR_NOT_EXITED;
    if (retry_on_eintr([&] { return ::waitpid(pid, &status, 0); }) != pid) return ERR_NOT_EXITED;
    // This is the raw wait status, to be read with WIFEXITED and its relatives: exit code 3
    // arrives as 768.
    return status;
}

int wait_client_mutex(const char* dir, double timeout) {
    // The lock must stay held after the call, for the life of the process.
    static FILE_LOCK lock;
    const std::string path = std::string(dir ? dir : ".") + "/lockfile";
    const DEADLINE deadline(timeout);
    for (;;) {
        if (lock.lock(path.c_str()) == 0) return 0;
        if (deadline.passed()) return ERR_ALREADY_RUNNING;
        ganto_sleep(1);
    }
}

int ganto_calling_thread_cpu_time(double& cpu) {
    rusage usage{};
    // RUSAGE_SELF adds up all threads of the process. User and system time are summed below, and
    // cpu is left unchanged on failure.
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return ERR_GETRUSAGE;
    cpu = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
          static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return 0;
}

// Counts this one process without its descendants, unlike process_tree_cpu_time, and gives 0 when
// it has ended or its stat line cannot be read.
double linux_cpu_time(int pid) {
    std::string text;
    PROCINFO p;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
    if (!parse_proc_stat(text.c_str(), p)) return 0;
    return p.user_cpu + p.system_cpu;
}

bool read_process_state(int pid, char& state, long long& start) {
    CRASH_TEXT<64> path;
    path.add("/proc/").add_signed(pid).add("/stat").add_char('\0');
    SCOPED_FD fd(retry_on_eintr([&] { return ::open(path.data(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return false;
    char buf[1024];
    ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buf, sizeof buf - 1); });
    if (n <= 0) return false;
    buf[n] = '\0';
    // The name in parentheses may hold anything; the fields follow its last ')'.
    const char* p = nullptr;
    for (const char* q = buf; *q; ++q)
        if (*q == ')') p = q;
    if (!p || p[1] != ' ') return false;
    p += 2;
    state = *p;
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field < 22 && *p; ++p)
        if (*p == ' ') ++field;
    start = 0;
    if (*p < '0' || *p > '9') start = -1;
    for (; *p >= '0' && *p <= '9'; ++p) start = start * 10 + (*p - '0');
    return true;
}
