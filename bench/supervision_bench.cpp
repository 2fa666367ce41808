// Whole-process figures of the wrapper supervising a machine on the
// VirtualBox stand-in (or the QEMU backend), under the client emulator:
//   cost      CPU per tick of the wrapper alone and with its children, as a
//             ratio to a floor loop (one showvminfo per second through the
//             shell) run beside it; wake-ups per second of each of the
//             wrapper's threads; its peak resident size;
//   latency   "<suspend/>" and "<resume/>" on ctl_in to "controlvm ... pause"
//             (or resume) reaching the stand-in, and "<quit/>" to the
//             wrapper's exit;
//   syscalls  system calls per tick of the wrapper's threads, and with its
//             children (strace -c);
//   scale     N wrappers sharing one VirtualBox home: tick intervals and
//             total CPU against one wrapper alone;
//   calls     VBoxManage calls per hour of a steady job, and the reaction
//             to changes made behind the wrapper's back: from the event to
//             the wrapper's state query and to its next other call;
//   qemu      "<suspend/>" to the guest paused (the end of "controlvm ...
//             pause") and "<resume/>" likewise, on the QEMU backend's test
//             guest.
// Run without arguments for cost, latency and scale; --help lists the
// options. A copy of this program named VBoxManage logs each call and runs
// the stand-in (or the QEMU backend).
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_temp_dir.h"
#include "bench/supervision_job.h"
#include "bench/supervision_proc.h"

namespace {

const char CALL_LOG_VARIABLE[] = "VMCRADLE_BENCH_CALL_LOG";
// Set: the call logger waits for the call and logs its end too.
const char CALL_END_VARIABLE[] = "VMCRADLE_BENCH_CALL_END";
// The VBoxManage the call logger runs (the stand-in's by default).
const char CALL_TARGET_VARIABLE[] = "VMCRADLE_BENCH_CALL_TARGET";

struct OPTIONS {
    std::string only = "all";
    int ticks = 120;           // measured ticks of each cost run
    int runs = 3;              // cost runs
    int cycles = 20;           // suspend/resume cycles of the latency and qemu runs
    int quits = 20;            // quit runs
    int wrappers = 400;        // wrappers of the scale run
    int scale_ticks = 120;     // measured ticks of each scale run
    int syscall_ticks = 30;    // traced ticks of each syscalls run
    int steady_seconds = 600;  // the steady window of the calls run
    int reactions = 5;         // events of each kind in the calls run
};

// ---- figures ----------------------------------------------------------------

double quantile(std::vector<double> v, double q) {
    // An empty sample gives NAN, so a measurement without results prints as nan; it also keeps
    // size() - 1 below from wrapping around.
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Interpolates linearly between the two nearest ranks. For {1, 2, 3, 4} and q = 0.95, pos is
    // 2.85, lo is 2 and hi is 3, which gives 3 + 1 * 0.85 = 3.85.
    double pos = q * static_cast<double>(v.size() - 1);
    std::size_t lo = static_cast<std::size_t>(pos);
    // With q = 1, lo is already the last index, so hi is capped there.
    std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// ---- the call log -------------------------------------------------------------

void append_call(const char* log, double start, double end, int argc, char** argv) {
    std::string line = std::to_string(start) + " " + std::to_string(end);
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

// As VBoxManage: one line "<start> <end> <arguments>" appended to the call
// log, and the real VBoxManage run. Without CALL_END_VARIABLE the logger
// becomes the real one (its end is then not known and logged as its start).
int run_as_call_logger(int argc, char** argv) {
    const char* target = getenv(CALL_TARGET_VARIABLE);
    std::string real = target ? target : std::string(VMCRADLE_SIM_DIR) + "/VBoxManage";
    argv[0] = &real[0];
    const char* log = getenv(CALL_LOG_VARIABLE);
    const double start = wall_seconds();
    if (!log || !getenv(CALL_END_VARIABLE)) {
        if (log) append_call(log, start, start, argc, argv);
        execv(real.c_str(), argv);
        perror("execv");
        return 127;
    }
    pid_t child = fork();
    if (child == 0) {
        execv(real.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 127;
    append_call(log, start, wall_seconds(), argc, argv);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct CALL {
    double time;
    double end;
    std::string args;
};

std::vector<CALL> read_call_log(const std::string& path) {
    std::vector<CALL> calls;
    std::string text = read_text_file(path);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string::size_type blank = line.find(' ');
        std::string::size_type second =
            blank == std::string::npos ? blank : line.find(' ', blank + 1);
        if (second == std::string::npos) continue;
        calls.push_back({std::atof(line.c_str()), std::atof(line.c_str() + blank + 1),
                         line.substr(second + 1)});
    }
    return calls;
}

// ---- the environment ------------------------------------------------------------

class BENCH_ENV {
public:
    BENCH_ENV() : root_("supervision") {
        const char* path = getenv("PATH");
        // The original PATH is kept because use_home changes the variable; building from this copy
        // stops entries from accumulating over the runs.
        base_path_ = path ? path : "/usr/bin:/bin";
        char self[PATH_MAX];
        // readlink doesn't terminate its result, hence the byte held back here and the terminator
        // stored at self[n].
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0 && root_.ok()) {
            self[n] = '\0';
            std::string shim_dir = root_.path() + "/call-log";
            mkdir(shim_dir.c_str(), 0755);
            // The link points at this very executable. When it is started under the link's name,
            // main sees "VBoxManage" in argv[0] and acts as the logger.
            shim_ok_ = symlink(self, (shim_dir + "/VBoxManage").c_str()) == 0;
        }
    }
    bool ok() const { return root_.ok() && shim_ok_; }
    const std::string& root() const { return root_.path(); }

    // Makes `home` the VirtualBox home of everything started from now on,
    // with the stand-in (or the VBoxManage of `backend_dir`) on PATH, through
    // the call logger when `log` is set; with `log_ends`, the logger waits
    // for each call and logs its end.
    std::string use_home(const std::string& name, bool log, bool log_ends = false,
                         const std::string& backend_dir = VMCRADLE_SIM_DIR) {
        std::string home = root_.path() + "/" + name;
        mkdir(home.c_str(), 0755);
        setenv("VBOX_USER_HOME", home.c_str(), 1);
        std::string path = backend_dir + ":" + base_path_;
        if (log) path = root_.path() + "/call-log:" + path;
        setenv("PATH", path.c_str(), 1);
        setenv(CALL_TARGET_VARIABLE, (backend_dir + "/VBoxManage").c_str(), 1);
        std::string call_log = home + "/calls.txt";
        if (log) {
            setenv(CALL_LOG_VARIABLE, call_log.c_str(), 1);
        } else {
            unsetenv(CALL_LOG_VARIABLE);
        }
        if (log_ends) {
            setenv(CALL_END_VARIABLE, "1", 1);
        } else {
            unsetenv(CALL_END_VARIABLE);
        }
        return call_log;
    }

private:
    BENCH_TEMP_DIR root_;
    std::string base_path_;
    bool shim_ok_ = false;
};

// Powers off a machine a session may have left running.
void power_off(const std::string& machine) {
    // The command finds the machine through the current VBOX_USER_HOME, so this has to run before
    // use_home switches to another home. Output and status are dropped because the machine may
    // already be off.
    std::string command = "VBoxManage -q controlvm \"" + machine + "\" poweroff >/dev/null 2>&1";
    (void)!std::system(command.c_str());
}

// ---- overhead ---------------------------------------------------------------------

// The floor: only the poll's command, once a second through the shell.
pid_t start_floor(const std::string& machine) {
    std::string command = "VBoxManage -q showvminfo \"" + machine + "\" --machinereadable 2>&1";
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (;;) {
        double t0 = wall_seconds();
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            while (fread(buffer, 1, sizeof(buffer), pipe) > 0) {}
            pclose(pipe);
        }
        sleep_seconds(1 - (wall_seconds() - t0));
    }
}

// What the runtime's timers cost by themselves: a 0.1 s interval timer
// interrupting the main thread's sleep and a thread waking every 0.1 s.
void on_alarm(int) {}
void* wake_ten_times_a_second(void*) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    for (;;) sleep_seconds(0.1);
}
pid_t start_timer_probe() {
    pid_t pid = fork();
    if (pid != 0) return pid;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_tenth{{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every_tenth, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, wake_ten_times_a_second, nullptr);
    for (;;) {
        timespec second{1, 0};
        while (nanosleep(&second, &second) != 0) {}
    }
}

struct OVERHEAD {
    double own_ms = NAN, with_children_ms = NAN, floor_ms = NAN, timers_ms = NAN;
    long peak_rss_kb = 0;
    // Of each of the wrapper's threads ("main" is the first), by name:
    // wake-ups per second and CPU in ms per tick.
    std::map<std::string, double> wakeups, thread_ms;
};

// Wake-ups per second and CPU per tick of each thread between two readings.
void per_thread(pid_t pid, const std::vector<THREAD_SWITCHES>& before,
                const std::vector<THREAD_SWITCHES>& after, double seconds, OVERHEAD& out) {
    for (const THREAD_SWITCHES& b : before) {
        for (const THREAD_SWITCHES& a : after) {
            if (a.tid != b.tid) continue;
            std::string name = a.tid == pid ? "main" : a.name;
            out.wakeups[name] += (a.switches - b.switches) / seconds;
            out.thread_ms[name] += 1e3 * (a.cpu_seconds - b.cpu_seconds) / seconds;
        }
    }
}

bool overhead_run(BENCH_ENV& env, int run, int ticks, OVERHEAD& out) {
    env.use_home("home-overhead-" + std::to_string(run), false);
    SUPERVISED_JOB job(env.root(), "bench_overhead_" + std::to_string(run));
    if (!job.start({}, ticks + 300) || !job.wait_for_wrapper(30) ||
        !job.wait_for_supervision(120)) {
        fprintf(stderr, "overhead run %d: the wrapper did not reach its loop\n", run);
        return false;
    }
    sleep_seconds(5);
    pid_t floor = start_floor(job.machine_name());
    pid_t timers = start_timer_probe();
    sleep_seconds(2.5);
    double t1 = wall_seconds();
    PROC_CPU w1 = read_proc_cpu(job.wrapper_pid()), f1 = read_proc_cpu(floor);
    PROC_CPU p1 = read_proc_cpu(timers);
    std::vector<THREAD_SWITCHES> s1 = read_thread_switches(job.wrapper_pid());
    sleep_seconds(ticks);
    double t2 = wall_seconds();
    PROC_CPU w2 = read_proc_cpu(job.wrapper_pid()), f2 = read_proc_cpu(floor);
    PROC_CPU p2 = read_proc_cpu(timers);
    std::vector<THREAD_SWITCHES> s2 = read_thread_switches(job.wrapper_pid());
    out.peak_rss_kb = read_peak_rss_kb(job.wrapper_pid());
    for (pid_t helper : {floor, timers}) {
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
    }
    job.interrupt();
    job.wait_for_end(120);
    power_off(job.machine_name());
    if (!w1.valid || !w2.valid || !f1.valid || !f2.valid) return false;
    double seconds = t2 - t1;
    out.own_ms = 1e3 * (w2.own - w1.own) / seconds;
    out.with_children_ms = 1e3 * (w2.own + w2.children - w1.own - w1.children) / seconds;
    out.floor_ms = 1e3 * (f2.own + f2.children - f1.own - f1.children) / seconds;
    out.timers_ms = 1e3 * (p2.own - p1.own) / seconds;
    per_thread(job.wrapper_pid(), s1, s2, seconds, out);
    std::string wakeups;
    for (const auto& thread : out.wakeups) {
        wakeups += " " + thread.first + " " + std::to_string(thread.second) + " (" +
                   std::to_string(out.thread_ms[thread.first]) + " ms/tick)";
    }
    fprintf(stderr,
            "cost run %d: %.0f s; wrapper %.3f ms/tick own, %.3f with children; floor "
            "%.3f; timers alone %.3f; peak RSS %ld KB; wake-ups/s%s\n",
            run, seconds, out.own_ms, out.with_children_ms, out.floor_ms, out.timers_ms,
            out.peak_rss_kb, wakeups.c_str());
    return true;
}

void measure_overhead(BENCH_ENV& env, const OPTIONS& o) {
    std::vector<double> own, with_children, floor, own_ratio, children_ratio, rss, timers;
    std::map<std::string, std::vector<double>> wakeups, thread_ms;
    for (int run = 0; run < o.runs; ++run) {
        OVERHEAD r;
        if (!overhead_run(env, run, o.ticks, r)) continue;
        own.push_back(r.own_ms);
        with_children.push_back(r.with_children_ms);
        floor.push_back(r.floor_ms);
        own_ratio.push_back(r.own_ms / r.floor_ms);
        children_ratio.push_back(r.with_children_ms / r.floor_ms);
        rss.push_back(static_cast<double>(r.peak_rss_kb));
        timers.push_back(r.timers_ms);
        for (const auto& thread : r.wakeups) wakeups[thread.first].push_back(thread.second);
        for (const auto& thread : r.thread_ms) thread_ms[thread.first].push_back(thread.second);
    }
    printf("cost (%s, %zu runs of %d ticks, medians)\n", bench_wrapper().c_str(), own.size(),
           o.ticks);
    printf("  floor (shell + showvminfo)    %.3f ms CPU per tick\n", median(floor));
    printf("  wrapper with children         %.3f ms per tick = %.3f x floor (goal <= 0.1)\n",
           median(with_children), median(children_ratio));
    printf("  wrapper alone                 %.3f ms per tick = %.3f x floor (goal <= 0.15)\n",
           median(own), median(own_ratio));
    printf("  probe of 0.1 s timer + thread %.3f ms per second on its own\n", median(timers));
    for (const auto& thread : wakeups) {
        printf("  thread %-22s %.1f wake-ups per second, %.3f ms CPU per tick\n",
               thread.first.c_str(), median(thread.second), median(thread_ms[thread.first]));
    }
    printf("  wrapper peak resident size    %.0f KB = %.2f MB (goal < 8 MB)\n", median(rss),
           median(rss) / 1024);
}

// ---- latency ----------------------------------------------------------------------

// The emulator's "sent" times of its `request` controls, in its own seconds.
std::vector<double> sent_times(const std::string& report, const std::string& request) {
    std::vector<double> times;
    // The report is searched as text rather than parsed, so this key has to match the emulator's
    // spacing and quoting exactly.
    const std::string key = "\"request\": \"" + request + "\"";
    for (std::string::size_type at = report.find(key); at != std::string::npos;
         at = report.find(key, at + 1)) {
        std::string::size_type sent = report.find("\"sent\": ", at);
        if (sent == std::string::npos) break;
        // Skips the 8 characters of the "sent" key with its quotes, colon and blank, which leaves
        // `value` at the start of the number.
        const char* value = report.c_str() + sent + 8;
        // A value that doesn't start with a digit, such as null, is left out, so the result can be
        // shorter than the list of requests.
        if (*value >= '0' && *value <= '9') times.push_back(std::atof(value));
    }
    return times;
}

// Seconds from each of `sent` to the first call after it that contains
// `needle`; with `to_end`, to that call's end (the backend has done what was
// asked).
std::vector<double> delays_to_calls(const std::vector<double>& sent, const std::vector<CALL>& calls,
                                    const std::string& needle, bool to_end = false) {
    std::vector<double> delays;
    for (double s : sent) {
        for (const CALL& call : calls) {
            if (call.time >= s && call.args.find(needle) != std::string::npos) {
                delays.push_back((to_end ? call.end : call.time) - s);
                break;
            }
        }
    }
    return delays;
}

// Suspend and resume, `cycles` times, at tick phases spread over the second.
void suspend_latencies(BENCH_ENV& env, const OPTIONS& o, std::vector<double>& suspend,
                       std::vector<double>& resume) {
    std::string call_log = env.use_home("home-latency", true);
    SUPERVISED_JOB job(env.root(), "bench_latency");
    const double first = 15, period = 4;
    std::vector<std::string> actions;
    for (int i = 0; i < o.cycles; ++i) {
        // Adding the fraction of i * 0.618 shifts each cycle against the wrapper's one-second
        // tick: the first three suspends are due at 15.0, 19.618 and 23.236. Each resume follows
        // half a period, 2 s, later.
        double at = first + i * period + std::fmod(i * 0.618, 1.0);
        actions.push_back(std::to_string(at) + ":suspend");
        actions.push_back(std::to_string(at + period / 2) + ":resume");
    }
    // Leaves room for the last resume: with 20 cycles the end is at 97 s, while the last resume is
    // due at 93.742 s.
    double end = first + o.cycles * period + 2;
    // Supervision has to be reached before the first suspend is due, hence the limit two seconds
    // short of it. On failure both result vectors stay empty.
    if (!job.start(actions, end + 120) || !job.wait_for_wrapper(30) ||
        !job.wait_for_supervision(first - 2)) {
        fprintf(stderr, "latency run: the wrapper did not reach its loop in time\n");
        return;
    }
    // Sleeps until a moment counted from the session's start, so the time already spent waiting
    // for the wrapper doesn't push the end back.
    sleep_seconds(job.started_at() + end - wall_seconds());
    job.interrupt();
    job.wait_for_end(120);
    power_off(job.machine_name());
    std::vector<CALL> calls = read_call_log(call_log);
    std::string report = job.report();
    // The report counts seconds from the session's start, whereas the call log holds wall-clock
    // times; adding started_at() puts both on one scale.
    auto absolute = [&](std::vector<double> times) {
        for (double& t : times) t += job.started_at();
        return times;
    };
    const std::string machine = job.machine_name();
    suspend = delays_to_calls(absolute(sent_times(report, "suspend")), calls,
                              "controlvm " + machine + " pause");
    resume = delays_to_calls(absolute(sent_times(report, "resume")), calls,
                             "controlvm " + machine + " resume");
}

// "<quit/>" at a tick phase of its own in each of `runs` sessions.
std::vector<double> quit_latencies(BENCH_ENV& env, const OPTIONS& o) {
    std::vector<double> delays;
    for (int run = 0; run < o.quits; ++run) {
        env.use_home("home-quit-" + std::to_string(run), false);
        SUPERVISED_JOB job(env.root(), "bench_quit_" + std::to_string(run));
        // Spreads the quits over the tick as the suspend cycles are spread: runs 0, 1 and 2 quit
        // at 12.0, 12.618 and 12.236 s.
        double at = 12 + std::fmod(run * 0.618, 1.0);
        if (!job.start({std::to_string(at) + ":quit"}, at + 120) || !job.wait_for_wrapper(30) ||
            !job.wait_for_supervision(at - 2)) {
            fprintf(stderr, "quit run %d: the wrapper did not reach its loop in time\n", run);
            continue;
        }
        // The pid is taken while the wrapper still runs, because the loop below has to recognise
        // the end of exactly this process.
        pid_t wrapper = job.wrapper_pid();
        double ended = 0;
        // Checks about every 2 ms, which bounds the resolution of the measured delay; the limit
        // keeps a wrapper that doesn't exit from stalling the benchmark.
        for (double limit = wall_seconds() + at + 120; wall_seconds() < limit;
             sleep_seconds(0.002)) {
            if (!process_running(wrapper)) {
                ended = wall_seconds();
                break;
            }
        }
        job.wait_for_end(60);
        power_off(job.machine_name());
        std::vector<double> sent = sent_times(job.report(), "quit");
        // `ended` stays 0 if the limit passed first, and such a run is dropped. With a start at
        // 1000.0, a quit sent at 12.6 and an exit at 1013.4, the delay is 0.8 s.
        if (ended > 0 && !sent.empty()) delays.push_back(ended - (job.started_at() + sent[0]));
    }
    return delays;
}

void print_latency(const char* what, const std::vector<double>& v, const char* goal) {
    // The maximum needs its own test for an empty sample, since max_element would return end(),
    // which must not be dereferenced.
    printf("  %-28s median %.3f s, p95 %.3f s, max %.3f s over %zu%s\n", what, median(v),
           quantile(v, 0.95), v.empty() ? NAN : *std::max_element(v.begin(), v.end()), v.size(),
           goal);
}

void measure_latency(BENCH_ENV& env, const OPTIONS& o) {
    std::vector<double> suspend, resume;
    suspend_latencies(env, o, suspend, resume);
    std::vector<double> quit = quit_latencies(env, o);
    printf("control latency (%s)\n", bench_wrapper().c_str());
    print_latency("suspend -> controlvm pause", suspend, " (goal: median < 1.1 s)");
    print_latency("resume -> controlvm resume", resume, "");
    print_latency("quit -> wrapper exit", quit, "");
}

// ---- system calls ------------------------------------------------------------------

struct SYSCALLS {
    double total = NAN;                                 // per tick
    std::vector<std::pair<double, std::string>> calls;  // per tick, most frequent first
};

// The summary strace -c wrote to `path`, per second of `seconds`.
SYSCALLS read_strace_summary(const std::string& path, double seconds) {
    SYSCALLS out;
    std::string text = read_text_file(path);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        for (char* token = std::strtok(&line[0], " \t"); token;
             token = std::strtok(nullptr, " \t")) {
            fields.push_back(token);
        }
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[0][0]))) continue;
        double calls = std::atof(fields[3].c_str()) / seconds;
        if (fields.back() == "total") {
            out.total = calls;
        } else {
            out.calls.push_back({calls, fields.back()});
        }
    }
    std::sort(out.calls.rbegin(), out.calls.rend());
    return out;
}

// Counts the system calls of `tids` (with `follow`: of the process `tids[0]`,
// all its threads and every child it starts) for `seconds`.
bool trace_system_calls(const std::vector<pid_t>& tids, bool follow, double seconds,
                        const std::string& out_path, SYSCALLS& out) {
    std::vector<std::string> argv = {"strace", "-c", "-q", "-o", out_path};
    if (follow) argv.push_back("-f");
    for (std::size_t i = 0; i < (follow ? 1 : tids.size()); ++i) {
        argv.push_back("-p");
        argv.push_back(std::to_string(tids[i]));
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    double started = wall_seconds();
    pid_t tracer = fork();
    if (tracer == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (tracer < 0) return false;
    sleep_seconds(seconds);
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    out = read_strace_summary(out_path, wall_seconds() - started);
    return !std::isnan(out.total);
}

void print_syscalls(const char* what, const SYSCALLS& s) {
    printf("  %-26s %.1f per tick:", what, s.total);
    for (std::size_t i = 0; i < s.calls.size() && i < 12; ++i) {
        printf(" %s %.1f", s.calls[i].second.c_str(), s.calls[i].first);
    }
    printf("\n");
}

void measure_syscalls(BENCH_ENV& env, const OPTIONS& o) {
    env.use_home("home-syscalls", false);
    SUPERVISED_JOB job(env.root(), "bench_syscalls");
    if (!job.start({}, 3 * o.syscall_ticks + 300) || !job.wait_for_wrapper(30) ||
        !job.wait_for_supervision(120)) {
        fprintf(stderr, "syscalls run: the wrapper did not reach its loop\n");
        return;
    }
    sleep_seconds(5);
    std::vector<pid_t> tids = {job.wrapper_pid()};
    for (const THREAD_SWITCHES& t : read_thread_switches(job.wrapper_pid())) {
        if (t.tid != job.wrapper_pid()) tids.push_back(t.tid);
    }
    SYSCALLS own, all;
    bool ok =
        trace_system_calls(tids, false, o.syscall_ticks, env.root() + "/strace-own.txt", own) &&
        trace_system_calls(tids, true, o.syscall_ticks, env.root() + "/strace-all.txt", all);
    job.interrupt();
    job.wait_for_end(120);
    power_off(job.machine_name());
    printf("system calls (%s, strace -c, %d ticks each)\n", bench_wrapper().c_str(),
           o.syscall_ticks);
    if (!ok) {
        printf("  failed (is strace installed, and may it trace?)\n");
        return;
    }
    print_syscalls("wrapper's threads", own);
    print_syscalls("with its children", all);
}

// ---- the QEMU backend ---------------------------------------------------------------

void print_delays(const char* what, const std::vector<double>& v) {
    printf("  %-34s median %.1f ms, p95 %.1f ms, max %.1f ms over %zu\n", what, 1e3 * median(v),
           1e3 * quantile(v, 0.95), v.empty() ? NAN : 1e3 * *std::max_element(v.begin(), v.end()),
           v.size());
}

// Suspend and resume on the test guest, sent while the guest job runs.
void measure_qemu(BENCH_ENV& env, const OPTIONS& o) {
    const std::string disk = std::string(VMCRADLE_TEST_GUEST_DIR) + "/vm_image.vdi";
    printf("QEMU backend (%s, %d suspend/resume cycles)\n", bench_wrapper().c_str(), o.cycles);
    if (access(disk.c_str(), R_OK) != 0 || access(VMCRADLE_QEMU_DIR "/VBoxManage", X_OK) != 0) {
        printf("  needs the QEMU backend and the test guest (target test-guest)\n");
        return;
    }
    std::string call_log = env.use_home("home-qemu", true, true, VMCRADLE_QEMU_DIR);
    SUPERVISED_JOB job(env.root(), "bench_qemu", disk);
    if (!job.start({}, 4 * o.cycles + 400, true) || !job.wait_for_wrapper(30) ||
        !job.wait_for_log("Guest Log: guest: job of", 300)) {
        printf("  failed: the guest job did not start\n");
        return;
    }
    sleep_seconds(2);
    for (int i = 0; i < o.cycles; ++i) {
        sleep_seconds(std::fmod(i * 0.618, 1.0));
        job.send("suspend");
        sleep_seconds(1.5);
        job.send("resume");
        sleep_seconds(1.5);
    }
    job.send("abort");
    job.wait_for_end(120);
    std::vector<CALL> calls = read_call_log(call_log);
    std::string report = job.report();
    auto absolute = [&](std::vector<double> times) {
        for (double& t : times) t += job.started_at();
        return times;
    };
    const std::string pause = "controlvm " + job.machine_name() + " pause";
    const std::string resume = "controlvm " + job.machine_name() + " resume";
    const std::vector<double> suspended = absolute(sent_times(report, "suspend"));
    const std::vector<double> resumed = absolute(sent_times(report, "resume"));
    print_delays("suspend -> controlvm pause called", delays_to_calls(suspended, calls, pause));
    print_delays("suspend -> guest paused", delays_to_calls(suspended, calls, pause, true));
    print_delays("resume -> controlvm resume called", delays_to_calls(resumed, calls, resume));
    print_delays("resume -> guest running", delays_to_calls(resumed, calls, resume, true));
}

// ---- scale ------------------------------------------------------------------------

struct SCALE {
    double total_ms = NAN;          // CPU per tick of all wrappers with their children
    std::vector<double> intervals;  // seconds between successive status reports of a job
};

// The times (emulator seconds) at which the emulator took the job's status
// reports, from its report: each message's "time" comes before its channel.
std::vector<double> status_times(const std::string& report) {
    std::vector<double> times;
    const std::string key = "\"channel\": \"status_out\"";
    for (std::string::size_type at = report.find(key); at != std::string::npos;
         at = report.find(key, at + 1)) {
        const std::string::size_type time = report.rfind("\"time\": ", at);
        if (time != std::string::npos) times.push_back(std::atof(report.c_str() + time + 8));
    }
    return times;
}

bool scale_run(BENCH_ENV& env, int wrappers, int ticks, SCALE& out) {
    std::string call_log = env.use_home("home-scale-" + std::to_string(wrappers), true);
    std::vector<std::unique_ptr<SUPERVISED_JOB>> jobs;
    for (int i = 0; i < wrappers; ++i) {
        std::string name = "bench_scale_" + std::to_string(wrappers) + "_" + std::to_string(i);
        jobs.push_back(std::make_unique<SUPERVISED_JOB>(env.root(), name));
        if (!jobs.back()->start({}, ticks + 300)) return false;
    }
    for (auto& job : jobs) {
        if (!job->wait_for_wrapper(60) || !job->wait_for_supervision(180)) {
            fprintf(stderr, "scale run of %d: a wrapper did not reach its loop\n", wrappers);
            return false;
        }
    }
    sleep_seconds(5);
    double t1 = wall_seconds();
    std::vector<PROC_CPU> before, after;
    for (auto& job : jobs) before.push_back(read_proc_cpu(job->wrapper_pid()));
    sleep_seconds(ticks);
    double t2 = wall_seconds();
    for (auto& job : jobs) after.push_back(read_proc_cpu(job->wrapper_pid()));
    for (auto& job : jobs) job->interrupt();
    for (auto& job : jobs) job->wait_for_end(120);
    for (auto& job : jobs) power_off(job->machine_name());
    double total = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!before[i].valid || !after[i].valid) return false;
        total += after[i].own + after[i].children - before[i].own - before[i].children;
    }
    out.total_ms = 1e3 * total / (t2 - t1);
    // The status report of every tick marks it, as the client sees it.
    for (auto& job : jobs) {
        std::vector<double> times = status_times(job->report());
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double at = job->started_at() + times[i];
            if (at >= t1 && at <= t2) out.intervals.push_back(times[i] - times[i - 1]);
        }
    }
    return true;
}

void print_scale(int wrappers, const SCALE& s) {
    auto over = [&](double limit) {
        return std::count_if(s.intervals.begin(), s.intervals.end(),
                             [&](double d) { return d > limit + 1e-9; });
    };
    // A report late within its tick (a slow call before it) is followed by
    // an early one, as the tick waits out the rest of its second: the two
    // span two seconds. A tick that missed its second is not made up.
    long not_made_up = 0;
    for (std::size_t i = 0; i + 1 < s.intervals.size(); ++i) {
        if (s.intervals[i] > 1.1 + 1e-9 && s.intervals[i] + s.intervals[i + 1] > 2.1 + 1e-9) {
            ++not_made_up;
        }
    }
    // The emulator takes messages in passes 0.1 s apart: an interval reads
    // up to 0.1 s longer or shorter than the tick's.
    printf(
        "  %2d wrapper(s): total %.3f ms CPU per tick (%.3f each); status interval median "
        "%.4f s, p99 %.4f s, max %.4f s, %ld of %zu over 1.1 s (%.2f%%, goal < 1%%), %ld over "
        "1.2 s, %ld (%.2f%%) not made up by the next\n",
        wrappers, s.total_ms, s.total_ms / wrappers, median(s.intervals),
        quantile(s.intervals, 0.99),
        s.intervals.empty() ? NAN : *std::max_element(s.intervals.begin(), s.intervals.end()),
        over(1.1), s.intervals.size(),
        100.0 * over(1.1) / std::max<std::size_t>(1, s.intervals.size()), over(1.2), not_made_up,
        100.0 * not_made_up / std::max<std::size_t>(1, s.intervals.size()));
    // Each tick counts one second of elapsed time; the reports mark the ticks.
    double span = std::accumulate(s.intervals.begin(), s.intervals.end(), 0.0);
    printf(
        "  %2d wrapper(s): elapsed time against the wall clock: %zu ticks counted in %.2f s = "
        "%.4f (1: the wall clock)\n",
        wrappers, s.intervals.size(), span, s.intervals.size() / span);
}

void measure_scale(BENCH_ENV& env, const OPTIONS& o) {
    SCALE one, many;
    bool ok = scale_run(env, 1, o.scale_ticks, one) &&
              (o.wrappers == 1 || scale_run(env, o.wrappers, o.scale_ticks, many));
    printf("scale (%s, %d ticks, one shared VirtualBox home, calls logged)\n",
           bench_wrapper().c_str(), o.scale_ticks);
    if (!ok) {
        printf("  failed\n");
        return;
    }
    print_scale(1, one);
    if (o.wrappers == 1) return;
    print_scale(o.wrappers, many);
    printf("  CPU per wrapper with %d against one alone: %.3f x (linear: 1)\n", o.wrappers,
           many.total_ms / o.wrappers / one.total_ms);
}

// ---- calls and reactions ----------------------------------------------------------

// Calls of `calls` within [from, to] whose arguments contain `needle`.
int count_calls(const std::vector<CALL>& calls, double from, double to, const char* needle) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const CALL& c) {
        return c.time >= from && c.time <= to && c.args.find(needle) != std::string::npos;
    }));
}

// A steady job for `seconds`: every call, and the state queries, per hour.
void measure_steady_calls(BENCH_ENV& env, const OPTIONS& o) {
    std::string call_log = env.use_home("home-calls", true);
    SUPERVISED_JOB job(env.root(), "bench_calls");
    if (!job.start({}, o.steady_seconds + 300) || !job.wait_for_wrapper(30) ||
        !job.wait_for_supervision(120)) {
        printf("  steady run failed: the wrapper did not reach its loop\n");
        return;
    }
    sleep_seconds(5);
    const double t1 = wall_seconds();
    sleep_seconds(o.steady_seconds);
    const double t2 = wall_seconds();
    job.interrupt();
    job.wait_for_end(120);
    power_off(job.machine_name());
    const std::vector<CALL> calls = read_call_log(call_log);
    const double hours = (t2 - t1) / 3600;
    std::vector<double> gaps;
    double last = t1;
    for (const CALL& c : calls) {
        if (c.time < t1 || c.time > t2 || c.args.find(" showvminfo ") == std::string::npos) {
            continue;
        }
        gaps.push_back(c.time - last);
        last = c.time;
    }
    printf(
        "  steady job, %.0f s: %.0f VBoxManage calls per hour, %.0f of them showvminfo "
        "(was 3600); longest gap %.1f s (goal: at most 1 call per 30 s)\n",
        t2 - t1, count_calls(calls, t1, t2, "") / hours,
        count_calls(calls, t1, t2, " showvminfo ") / hours,
        gaps.empty() ? NAN : *std::max_element(gaps.begin(), gaps.end()));
}

std::string machine_log_of(const SUPERVISED_JOB& job) {
    return read_text_file(job.slot() + "/" + job.machine_name() + "/Logs/VBox.log");
}

// The real time at which the machine's log first holds `text` (checking
// every 5 ms), or -1 after `timeout` seconds.
double when_logged(const SUPERVISED_JOB& job, const char* text, double timeout = 30) {
    for (double end = wall_seconds() + timeout; wall_seconds() < end; sleep_seconds(0.005)) {
        if (machine_log_of(job).find(text) != std::string::npos) return wall_seconds();
    }
    return -1;
}

// The driver's own calls go to the stand-in directly, past the call log.
void vboxmanage_quietly(const std::string& args) {
    std::string command =
        std::string(VMCRADLE_SIM_DIR) + "/VBoxManage -q " + args + " >/dev/null 2>&1";
    (void)!std::system(command.c_str());
}

// One kind of change made behind the wrapper's back. `event` makes it (or
// waits for the guest to) and returns its real time; kinds that end the job
// take a session each. The guest script, if any, goes into the home.
struct REACTION_KIND {
    const char* name;
    bool ends_job;
    const char* guest_script;
    bool client_suspends;  // the client holds the job suspended first
    double (*event)(SUPERVISED_JOB& job, const std::string& home);
};

double guest_power_off(SUPERVISED_JOB& job, const std::string&) {
    return when_logged(job, "Console: Machine state changed to 'Stopping'");
}

double kill_machine_process(SUPERVISED_JOB& job, const std::string&) {
    const std::string log = machine_log_of(job);
    const std::string::size_type at = log.find("Process ID: ");
    const int pid = at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 12);
    if (pid <= 0 || kill(pid, SIGKILL) != 0) return -1;
    return wall_seconds();
}

double guru_meditation(SUPERVISED_JOB& job, const std::string& home) {
    std::ofstream(home + "/vboxsim-faults") << "guru-meditation\n";
    return when_logged(job, "!!         VCPU0: Guru Meditation");
}

double save_behind_the_back(SUPERVISED_JOB& job, const std::string&) {
    const double at = wall_seconds();
    vboxmanage_quietly("controlvm " + job.machine_name() + " savestate");
    return at;
}

double pause_behind_the_back(SUPERVISED_JOB& job, const std::string&) {
    const double at = wall_seconds();
    vboxmanage_quietly("controlvm " + job.machine_name() + " pause");
    return at;
}

double resume_behind_the_back(SUPERVISED_JOB& job, const std::string&) {
    const double at = wall_seconds();
    vboxmanage_quietly("controlvm " + job.machine_name() + " resume");
    return at;
}

struct REACTIONS {
    std::vector<double> noticed, acted;  // to the state query, to the next other call
};

// From each event to the wrapper's first state query after it and to the
// first call after that one that is not a state query (its action).
void add_reactions(const std::vector<double>& events, const std::vector<CALL>& calls,
                   REACTIONS& out) {
    for (double e : events) {
        double noticed = -1;
        for (const CALL& c : calls) {
            if (c.time < e) continue;
            const bool query = c.args.find(" showvminfo ") != std::string::npos;
            if (noticed < 0 && query) {
                noticed = c.time;
                out.noticed.push_back(c.time - e);
            } else if (noticed >= 0 && !query) {
                out.acted.push_back(c.time - e);
                break;
            }
        }
    }
}

// `count` events of `kind`, each in a session of its own when it ends the
// job, else one after the other in one session.
void reaction_sessions(BENCH_ENV& env, const REACTION_KIND& kind, int count, REACTIONS& out) {
    const int sessions = kind.ends_job ? count : 1;
    for (int s = 0; s < sessions; ++s) {
        const std::string home_name = std::string("home-react-") + kind.name + std::to_string(s);
        std::string call_log = env.use_home(home_name, true);
        const std::string home = env.root() + "/" + home_name;
        if (kind.guest_script) std::ofstream(home + "/vboxsim-guest") << kind.guest_script;
        SUPERVISED_JOB job(env.root(), std::string("bench_react_") + kind.name + std::to_string(s));
        if (!job.start({}, 200, true) || !job.wait_for_wrapper(30) ||
            !job.wait_for_supervision(120)) {
            fprintf(stderr, "reaction %s: the wrapper did not reach its loop\n", kind.name);
            continue;
        }
        if (kind.client_suspends) job.send("suspend");
        sleep_seconds(3.3 + std::fmod(s * 0.618, 1.0));
        std::vector<double> events;
        const int here = kind.ends_job ? 1 : count;
        for (int i = 0; i < here; ++i) {
            const double at = kind.event(job, home);
            if (at > 0) events.push_back(at);
            sleep_seconds(3 + std::fmod(i * 0.618, 1.0));
        }
        if (!kind.ends_job) job.send("quit");
        job.wait_for_end(120);
        power_off(job.machine_name());
        add_reactions(events, read_call_log(call_log), out);
    }
}

void measure_calls(BENCH_ENV& env, const OPTIONS& o) {
    printf("calls and reactions (%s)\n", bench_wrapper().c_str());
    measure_steady_calls(env, o);
    const REACTION_KIND kinds[] = {
        {"guest-poweroff", true, "at 20 poweroff\n", false, guest_power_off},
        {"process-killed", true, nullptr, false, kill_machine_process},
        {"guru-meditation", true, nullptr, false, guru_meditation},
        {"paused-outside", false, nullptr, false, pause_behind_the_back},
        {"resumed-outside", false, nullptr, true, resume_behind_the_back},
        {"saved-outside", true, nullptr, false, save_behind_the_back},
    };
    for (const REACTION_KIND& kind : kinds) {
        REACTIONS r;
        reaction_sessions(env, kind, o.reactions, r);
        const std::string what = std::string(kind.name) + " -> state query";
        print_latency(what.c_str(), r.noticed, "");
        const std::string acted = std::string(kind.name) + " -> next call";
        print_latency(acted.c_str(), r.acted, " (goal: at most 1.5 s)");
    }
}

// ---- main -------------------------------------------------------------------------

bool parse_options(int argc, char** argv, OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int& field) {
            if (i + 1 >= argc) return false;
            field = std::atoi(argv[++i]);
            return field > 0;
        };
        bool ok = true;
        if (a == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else if (a == "--ticks") {
            ok = value(o.ticks);
        } else if (a == "--runs") {
            ok = value(o.runs);
        } else if (a == "--cycles") {
            ok = value(o.cycles);
        } else if (a == "--quits") {
            ok = value(o.quits);
        } else if (a == "--wrappers") {
            ok = value(o.wrappers);
        } else if (a == "--scale-ticks") {
            ok = value(o.scale_ticks);
        } else if (a == "--syscall-ticks") {
            ok = value(o.syscall_ticks);
        } else if (a == "--steady-seconds") {
            ok = value(o.steady_seconds);
        } else if (a == "--reactions") {
            ok = value(o.reactions);
        } else if (a == "--wrapper" && i + 1 < argc) {
            bench_wrapper() = argv[++i];
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    if (o.only == "overhead") o.only = "cost";
    for (const char* mode : {"all", "cost", "latency", "scale", "syscalls", "calls", "qemu"}) {
        if (o.only == mode) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::strrchr(argv[0], '/');
    if (std::strcmp(base ? base + 1 : argv[0], "VBoxManage") == 0) {
        return run_as_call_logger(argc, argv);
    }
    OPTIONS o;
    if (!parse_options(argc, argv, o)) {
        fprintf(stderr,
                "usage: %s [--only cost|latency|scale|syscalls|calls|qemu] [--ticks N]\n"
                "          [--runs N] [--cycles N] [--quits N] [--wrappers N] [--scale-ticks N]\n"
                "          [--syscall-ticks N] [--steady-seconds N] [--reactions N]\n"
                "          [--wrapper PATH-OF-VMCRADLE]\n",
                argv[0]);
        return 2;
    }
    BENCH_ENV env;
    if (!env.ok() || access(bench_wrapper().c_str(), X_OK) != 0 ||
        access(VMCRADLE_BIN_DIR "/client-emu", X_OK) != 0 ||
        access(VMCRADLE_SIM_DIR "/VBoxManage", X_OK) != 0) {
        fprintf(stderr, "needs vmcradle and client-emu in %s and VBoxManage in %s\n",
                VMCRADLE_BIN_DIR, VMCRADLE_SIM_DIR);
        return 1;
    }
    if (o.only == "all" || o.only == "cost") measure_overhead(env, o);
    if (o.only == "all" || o.only == "latency") measure_latency(env, o);
    if (o.only == "all" || o.only == "scale") measure_scale(env, o);
    if (o.only == "syscalls") measure_syscalls(env, o);
    if (o.only == "calls") measure_calls(env, o);
    if (o.only == "qemu") measure_qemu(env, o);
    return 0;
}
