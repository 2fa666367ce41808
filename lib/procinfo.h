// The host's process table as seen from the job: a snapshot of all processes
// with their parent links, the CPU time of a process tree, and signalling of
// a process or of the job's descendants.
#ifndef LIB_PROCINFO_H
#define LIB_PROCINFO_H

#include <map>
#include <string>
#include <vector>

// One process of a snapshot.
struct PROCINFO {
    int pid = 0;
    int ppid = 0;
    double vsz_bytes = 0;
    double rss_bytes = 0;
    double rss_smoothed = 0;    // not measured here
    unsigned long pageins = 0;  // major page faults
    double user_cpu = 0;        // seconds
    double system_cpu = 0;      // seconds
    bool is_client_process = false;
    bool low_priority = false;  // nice 19 (the client's idle priority)
    std::string exe_name;       // the executable's name only
    bool visited = false;       // counted by the current tree walk
    double fault_rate = 0;
    std::vector<int> child_pids;  // filled by find_children, ascending
};

// A snapshot, ordered by process id.
using PROC_MAP = std::map<int, PROCINFO>;

// Fills `pm` with all processes of the system. 0; ERR_FOPEN when the process
// table cannot be read; ERR_FGETS when it lists no process at all.
[[nodiscard]] int procinfo_setup(PROC_MAP& pm);
// The same from a process table mounted at `proc_root` (normally "/proc").
[[nodiscard]] int procinfo_setup_from(const char* proc_root, PROC_MAP& pm);
// Fills `pm` with `pid` and its descendants only, found through the
// kernel's per-thread lists of children, at a cost that follows the size of
// the tree rather than that of the host. 0; ERR_NOT_FOUND when `pid` does not exist;
// ERR_FOPEN when the kernel keeps no such lists (take a full snapshot then).
[[nodiscard]] int procinfo_tree_setup(int pid, PROC_MAP& pm);
// Fills `p` (pid, ppid, memory, faults, CPU, priority, name) from the text of
// a "/proc/<pid>/stat" file. False when the text does not have that form.
[[nodiscard]] bool parse_proc_stat(const char* text, PROCINFO& p);
// The state letter ('R', 'S', 'Z', ...) and the start time (clock ticks
// after boot; -1 when not given) of process `pid` from /proc/<pid>/stat.
// False when it cannot be read (no such process, no /proc).
// Async-signal-safe: the crash path uses it.
[[nodiscard]] bool read_process_state(int pid, char& state, long long& start);

// Fills every entry's child_pids from the ppid links, in ascending pid order.
void find_children(PROC_MAP& pm);
// Adds into `total` the CPU time and memory of the process total.pid, of
// those in `other_pids` (may be null) and of all their descendants, marking
// them visited and as client processes; a process named `graphics_exe` (may
// be null) is marked as a client process too. Descendants' memory counts as a
// maximum, the listed processes' as a sum.
void procinfo_app(PROCINFO& total, const std::vector<int>* other_pids, PROC_MAP& pm,
                  const char* graphics_exe);
// The recursive part of procinfo_app: the descendants of `process`.
void add_child_totals(PROCINFO& total, PROC_MAP& pm, PROCINFO& process);
// Sums the figures of processes that are neither client processes nor
// visited, leaving out VirtualBox's own services.
void procinfo_non_ganto(PROCINFO& total, PROC_MAP& pm);

// CPU seconds of `pid` and all its descendants, from a fresh snapshot of the
// tree (of the whole table where the kernel lists no children); 0 when no
// snapshot can be taken or `pid` is not in it.
double process_tree_cpu_time(int pid);

// SIGKILL to `pid`. 0; ERR_KILL when the signal fails or `pid` is not a single
// process (0 or negative: such a call is refused, nothing is signalled).
[[nodiscard]] int kill_program(int pid);
// False only when no process `pid` exists (probing is refused for ids of 0
// or below, which name no single process). A process that exists but may not
// be signalled counts as existing.
bool process_exists(int pid);
// Whether `pid` exists and has not ended: a process that ended and waits
// for its parent to collect it counts as ended, however long the parent
// takes (an orphan waits for the host's init to collect it).
bool process_running(int pid);

// Empties `pids` and appends the descendants of `pid`, depth first.
void get_descendants(int pid, std::vector<int>& pids);
// SIGTERM to the job's descendants. With a `child_pid`, first only to it,
// then waits up to 10 seconds for the descendants to end before sending
// SIGTERM to the survivors and to any that appeared meanwhile.
void kill_descendants(int child_pid = 0);
// SIGSTOP (suspend) or SIGCONT (resume) to every descendant of the job.
void suspend_or_resume_descendants(bool resume);
// The same for one process.
void suspend_or_resume_process(int pid, bool resume);
// True while a non-blocking wait says one of `pids` (own children) still runs.
bool any_process_exists(std::vector<int>& pids);
// SIGTERM to each of `pids`.
void kill_all(std::vector<int>& pids);

// Starts `file` with `argv` (null-terminated, `argc` entries) in `dir` (when
// not null or empty). With a non-zero `wait_secs`, waits 3 seconds and gives
// -1 if the program has already ended. Otherwise 0 with its id in `pid`;
// ERR_FORK when it cannot be started.
[[nodiscard]] int run_program(const char* dir, const char* file, int argc, char* const argv[],
                              double wait_secs, int& pid);
// Waits for `pid` and returns its raw status word; ERR_NOT_EXITED when the wait fails.
[[nodiscard]] int get_exit_status(int pid);
// Takes the lock file "lockfile" in `dir`, retrying once a second for
// `timeout` seconds. 0, or ERR_ALREADY_RUNNING when another process holds it.
[[nodiscard]] int wait_client_mutex(const char* dir, double timeout);
// User plus system CPU seconds of this process. 0, or ERR_GETRUSAGE.
[[nodiscard]] int ganto_calling_thread_cpu_time(double& cpu);
// CPU seconds of one process from its "/proc/<pid>/stat"; 0 if unreadable.
double linux_cpu_time(int pid);

#endif
