// Whole-process figures of the wrapper supervising a machine on the
// VirtualBox stand-in, under the client emulator:
//   overhead  CPU per tick of the wrapper alone and with its children, as a
//             ratio to a floor loop (one showvminfo per second through the
//             shell) run beside it; the wrapper's peak resident size;
//   latency   "<suspend/>" on ctl_in to "controlvm ... pause" reaching the
//             stand-in, and "<quit/>" to the wrapper's exit;
//   scale     N wrappers sharing one VirtualBox home: tick intervals and
//             total CPU against one wrapper alone.
// Run without arguments for all three; --help lists the options. A copy of
// this program named VBoxManage logs each call and runs the stand-in.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_temp_dir.h"
#include "bench/supervision_job.h"
#include "bench/supervision_proc.h"

namespace {

// Runs wrapper sessions under the client emulator and derives CPU cost, control delays and poll
// intervals from them. BENCH_ENV prepares a VirtualBox home and PATH through the process
// environment, which later children inherit, so use_home has to come before a job is started. Each
// run then waits for supervision to begin, measures, interrupts or quits the session and powers
// off its machine. When logging is on, a link named VBoxManage leads back to this executable, and
// the lines it appends are read afterwards and matched with the times in the emulator's report.
const char CALL_LOG_VARIABLE[] = "VMCRADLE_BENCH_CALL_LOG";

struct OPTIONS {
    std::string only = "all";
    int ticks = 300;        // measured ticks of each overhead run
    int runs = 3;           // overhead runs
    int cycles = 20;        // suspend/resume cycles of the latency run
    int quits = 8;          // quit runs
    int wrappers = 15;      // wrappers of the scale run
    int scale_ticks = 120;  // measured ticks of each scale run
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

// As VBoxManage: one line "<time> <arguments>" appended to the call log, then
// the stand-in itself.
int run_as_call_logger(int argc, char** argv) {
    // Logging is optional: without the variable, or if the log can't be opened, the command still
    // runs.
    if (const char* log = getenv(CALL_LOG_VARIABLE)) {
        std::string line = std::to_string(wall_seconds());
        for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
        line += "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // The line goes out in one write on an O_APPEND descriptor, so that calls from several
        // wrappers sharing the log end up as separate lines.
        if (fd >= 0) {
            (void)!write(fd, line.data(), line.size());
            close(fd);
        }
    }
    std::string real = std::string(VMCRADLE_SIM_DIR) + "/VBoxManage";
    argv[0] = &real[0];
    // execv returns only on failure; 127 is the status a shell gives for a command it can't find.
    execv(real.c_str(), argv);
    perror("execv");
    return 127;
}

struct CALL {
    double time;
    std::string args;
};

std::vector<CALL> read_call_log(const std::string& path) {
    std::vector<CALL> calls;
    std::string text = read_text_file(path);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        // Text after the last newline is not taken as a call, so an incomplete final line is
        // ignored.
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string::size_type blank = line.find(' ');
        if (blank == std::string::npos) continue;
        // atof stops at the blank, so "12.5 -q showvminfo x" becomes time 12.5 and arguments "-q
        // showvminfo x".
        calls.push_back({std::atof(line.c_str()), line.substr(blank + 1)});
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
    // with the stand-in on PATH, through the call logger when `log` is set.
    std::string use_home(const std::string& name, bool log) {
        std::string home = root_.path() + "/" + name;
        mkdir(home.c_str(), 0755);
        setenv("VBOX_USER_HOME", home.c_str(), 1);
        std::string path = std::string(VMCRADLE_SIM_DIR) + ":" + base_path_;
        if (log) path = root_.path() + "/call-log:" + path;
        setenv("PATH", path.c_str(), 1);
        std::string call_log = home + "/calls.txt";
        if (log) {
            setenv(CALL_LOG_VARIABLE, call_log.c_str(), 1);
        } else {
            // Clears what an earlier logged run left in the environment. The path is returned in
            // either case, but it is of use to the caller only with logging on.
            unsetenv(CALL_LOG_VARIABLE);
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
    // The parent gets the child's pid back at once; the child stays in the loop below until
    // overhead_run kills it.
    if (pid != 0) return pid;
    for (;;) {
        double t0 = wall_seconds();
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            // Reads to the end of the output and discards it, so the command never blocks on a
            // full pipe or loses its reader early.
            while (fread(buffer, 1, sizeof(buffer), pipe) > 0) {
            }
            // pclose waits for the shell, which moves its CPU time into this process's children
            // figures, where overhead_run reads it.
            pclose(pipe);
        }
        // Sleeps only for what is left of the second: after a command of 0.03 s the pause is 0.97
        // s, so the rate stays near one per second.
        sleep_seconds(1 - (wall_seconds() - t0));
    }
}

// What the runtime's timers cost by themselves: a 0.1 s interval timer
// interrupting the main thread's sleep and a thread waking every 0.1 s.
void on_alarm(int) {}
// SIGALRM is blocked in this thread, so the process-wide timer signal is delivered to the main
// thread and interrupts the sleep there.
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
    // The handler does nothing, but it has to be installed before the timer starts, since the
    // default action of SIGALRM ends the process.
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_tenth{{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every_tenth, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, wake_ten_times_a_second, nullptr);
    for (;;) {
        timespec second{1, 0};
        // An interrupted nanosleep stores the remaining time in its second argument. Passing the
        // same object for both makes the loop resume with the remainder until the full second has
        // passed, over about ten interruptions.
        while (nanosleep(&second, &second) != 0) {
        }
    }
}

// Results of one overhead run. The times are milliseconds of CPU per second of wall time, which
// equals per tick at one tick a second; NAN marks a figure that was not obtained.
struct OVERHEAD {
    double own_ms = NAN, with_children_ms = NAN, floor_ms = NAN, timers_ms = NAN;
    long peak_rss_kb = 0;
};

// Measures one session by reading cumulative CPU counters twice, `ticks` seconds apart, while the
// floor loop and the timer probe run beside the wrapper and so meet the same host conditions.
// Returns false, leaving the times in `out` unset, if supervision isn't reached or a wrapper or
// floor reading is invalid.
bool overhead_run(BENCH_ENV& env, int run, int ticks, OVERHEAD& out) {
    env.use_home("home-overhead-" + std::to_string(run), false);
    SUPERVISED_JOB job(env.root(), "bench_overhead_" + std::to_string(run));
    if (!job.start({}, ticks + 300) || !job.wait_for_wrapper(30) ||
        !job.wait_for_supervision(120)) {
        fprintf(stderr, "overhead run %d: the wrapper did not reach its loop\n", run);
        return false;
    }
    // This pause, and the shorter one after the helpers are forked, keep start-up work out of the
    // measured interval.
    sleep_seconds(5);
    pid_t floor = start_floor(job.machine_name());
    pid_t timers = start_timer_probe();
    sleep_seconds(2.5);
    double t1 = wall_seconds();
    PROC_CPU w1 = read_proc_cpu(job.wrapper_pid()), f1 = read_proc_cpu(floor);
    PROC_CPU p1 = read_proc_cpu(timers);
    sleep_seconds(ticks);
    double t2 = wall_seconds();
    PROC_CPU w2 = read_proc_cpu(job.wrapper_pid()), f2 = read_proc_cpu(floor);
    PROC_CPU p2 = read_proc_cpu(timers);
    out.peak_rss_kb = read_peak_rss_kb(job.wrapper_pid());
    for (pid_t helper : {floor, timers}) {
        // Both helpers loop forever and have to be killed; waitpid then reaps them so that no
        // zombies remain for the next run.
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
    }
    job.interrupt();
    job.wait_for_end(120);
    power_off(job.machine_name());
    if (!w1.valid || !w2.valid || !f1.valid || !f2.valid) return false;
    double seconds = t2 - t1;
    // Counter difference over elapsed time: if the wrapper's own CPU goes from 0.50 s to 0.80 s in
    // 300 s, the result is 1e3 * 0.30 / 300 = 1 ms per tick.
    out.own_ms = 1e3 * (w2.own - w1.own) / seconds;
    out.with_children_ms = 1e3 * (w2.own + w2.children - w1.own - w1.children) / seconds;
    out.floor_ms = 1e3 * (f2.own + f2.children - f1.own - f1.children) / seconds;
    out.timers_ms = 1e3 * (p2.own - p1.own) / seconds;
    fprintf(stderr,
            "overhead run %d: %.0f s; wrapper %.3f ms/tick own, %.3f with children; floor "
            "%.3f; timers alone %.3f; peak RSS %ld KB\n",
            run, seconds, out.own_ms, out.with_children_ms, out.floor_ms, out.timers_ms,
            out.peak_rss_kb);
    return true;
}

void measure_overhead(BENCH_ENV& env, const OPTIONS& o) {
    std::vector<double> own, with_children, floor, own_ratio, children_ratio, rss, timers;
    for (int run = 0; run < o.runs; ++run) {
        OVERHEAD r;
        // A failed run adds to none of the vectors, so they stay equally long and the medians
        // cover only completed runs.
        if (!overhead_run(env, run, o.ticks, r)) continue;
        own.push_back(r.own_ms);
        with_children.push_back(r.with_children_ms);
        floor.push_back(r.floor_ms);
        // Ratios are formed within a run, where wrapper and floor shared the same load, and the
        // median is taken afterwards. It can therefore differ from the quotient of the two printed
        // medians.
        own_ratio.push_back(r.own_ms / r.floor_ms);
        children_ratio.push_back(r.with_children_ms / r.floor_ms);
        rss.push_back(static_cast<double>(r.peak_rss_kb));
        timers.push_back(r.timers_ms);
    }
    printf("overhead (%zu runs of %d ticks, medians)\n", own.size(), o.ticks);
    printf("  floor (shell + showvminfo)    %.3f ms CPU per tick\n", median(floor));
    printf("  wrapper with children         %.3f ms per tick = %.3f x floor (goal <= 1.25)\n",
           median(with_children), median(children_ratio));
    printf("  wrapper alone                 %.3f ms per tick = %.3f x floor (goal < 0.1)\n",
           median(own), median(own_ratio));
    printf("  of which the runtime's timers %.3f ms per tick (0.1 s interval timer and thread)\n",
           median(timers));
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

// Seconds from each of `sent` to the first call after it that contains `needle`.
std::vector<double> delays_to_calls(const std::vector<double>& sent,
                                    const std::vector<CALL>& calls, const std::string& needle) {
    // Both inputs must be on the same clock. With requests at 15.0 and 19.6 and matching calls at
    // 15.7 and 20.1, the delays are 0.7 and 0.5. A request with no later matching call adds
    // nothing.
    std::vector<double> delays;
    for (double s : sent) {
        for (const CALL& call : calls) {
            if (call.time >= s && call.args.find(needle) != std::string::npos) {
                delays.push_back(call.time - s);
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
    printf("control latency\n");
    print_latency("suspend -> controlvm pause", suspend, " (goal: median < 1.1 s)");
    print_latency("resume -> controlvm resume", resume, "");
    print_latency("quit -> wrapper exit", quit, "");
}

// ---- scale ------------------------------------------------------------------------

struct SCALE {
    double total_ms = NAN;  // CPU per tick of all wrappers with their children
    std::vector<double> intervals;  // seconds between successive polls of a machine
};

// Starts all sessions in one home before waiting for any, so that they run side by side, then
// takes CPU readings around a common interval. Poll intervals come from the call log once the
// sessions have ended. A session that fails to start or an invalid reading fails the whole run.
bool scale_run(BENCH_ENV& env, int wrappers, int ticks, SCALE& out) {
    std::string call_log = env.use_home("home-scale-" + std::to_string(wrappers), true);
    std::vector<std::unique_ptr<SUPERVISED_JOB>> jobs;
    for (int i = 0; i < wrappers; ++i) {
        // The wrapper count is part of the name, which keeps the machines of the single run and
        // the shared run apart under the common root.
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
    // Every session is interrupted before the first wait, so they shut down together instead of
    // one after the other.
    for (auto& job : jobs) job->interrupt();
    for (auto& job : jobs) job->wait_for_end(120);
    for (auto& job : jobs) power_off(job->machine_name());
    double total = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!before[i].valid || !after[i].valid) return false;
        total += after[i].own + after[i].children - before[i].own - before[i].children;
    }
    out.total_ms = 1e3 * total / (t2 - t1);
    std::map<std::string, double> last_poll;
    for (const CALL& call : read_call_log(call_log)) {
        // Keeps only polls inside the measured window, so start-up and shutdown calls don't count.
        // The blanks around the word require it to stand as an argument of its own, after an
        // option such as -q.
        if (call.time < t1 || call.time > t2 || call.args.find(" showvminfo ") == std::string::npos) {
            continue;
        }
        // The arguments include the machine's name and so serve as the key for its own series.
        // Polls of one machine at 100.0, 101.0 and 102.1 give intervals 1.0 and 1.1; the first
        // poll has no predecessor and gives none.
        auto previous = last_poll.find(call.args);
        if (previous != last_poll.end()) out.intervals.push_back(call.time - previous->second);
        last_poll[call.args] = call.time;
    }
    return true;
}

void print_scale(int wrappers, const SCALE& s) {
    long late = std::count_if(s.intervals.begin(), s.intervals.end(),
                              [](double d) { return d > 1.1; });
    printf("  %2d wrapper(s): total %.3f ms CPU per tick (%.3f each); poll interval median "
           "%.4f s, p99 %.4f s, max %.4f s, %ld of %zu over 1.1 s\n",
           wrappers, s.total_ms, s.total_ms / wrappers, median(s.intervals),
           quantile(s.intervals, 0.99),
           s.intervals.empty() ? NAN : *std::max_element(s.intervals.begin(), s.intervals.end()),
           late, s.intervals.size());
    // Each tick counts one second of elapsed time; the polls mark the ticks.
    double span = std::accumulate(s.intervals.begin(), s.intervals.end(), 0.0);
    // Intervals and their sum cover all machines together, so the quotient is an average. 119
    // ticks in 119.5 s give 0.9958, meaning that counted time falls slightly behind the wall
    // clock.
    printf("  %2d wrapper(s): elapsed time against the wall clock: %zu ticks counted in %.2f s = "
           "%.4f (1: the wall clock)\n",
           wrappers, s.intervals.size(), span, s.intervals.size() / span);
}

void measure_scale(BENCH_ENV& env, const OPTIONS& o) {
    SCALE one, many;
    // The shared run is attempted only after the single one succeeds. With one wrapper requested,
    // the single run already is the whole measurement.
    bool ok = scale_run(env, 1, o.scale_ticks, one) &&
              (o.wrappers == 1 || scale_run(env, o.wrappers, o.scale_ticks, many));
    printf("scale (%d ticks, one shared VirtualBox home, calls logged)\n", o.scale_ticks);
    if (!ok) {
        printf("  failed\n");
        return;
    }
    print_scale(1, one);
    if (o.wrappers == 1) return;
    print_scale(o.wrappers, many);
    // If 15 wrappers use 30 ms per tick in total and one alone uses 1.6 ms, this prints 30 / 15 /
    // 1.6 = 1.25.
    printf("  CPU per wrapper with %d against one alone: %.3f x (linear: 1)\n", o.wrappers,
           many.total_ms / o.wrappers / one.total_ms);
}

// ---- main -------------------------------------------------------------------------

bool parse_options(int argc, char** argv, OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it. atoi yields 0 for
        // text that isn't a number, so "--ticks abc" is refused along with zero and negative
        // counts.
        auto value = [&](int& field) {
            if (i + 1 >= argc) return false;
            field = std::atoi(argv[++i]);
            return field > 0;
        };
        bool ok = true;
        // As the last argument, "--only" fails this test and falls through to the final else,
        // which rejects it like an unknown option.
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
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return o.only == "all" || o.only == "overhead" || o.only == "latency" || o.only == "scale";
}

}  // namespace

int main(int argc, char** argv) {
    // The role is decided from the base name before options are parsed, since a logged call
    // carries VBoxManage's arguments, which parse_options would reject.
    const char* base = std::strrchr(argv[0], '/');
    if (std::strcmp(base ? base + 1 : argv[0], "VBoxManage") == 0) {
        return run_as_call_logger(argc, argv);
    }
    OPTIONS o;
    if (!parse_options(argc, argv, o)) {
        fprintf(stderr,
                "usage: %s [--only overhead|latency|scale] [--ticks N] [--runs N] [--cycles N]\n"
                "          [--quits N] [--wrappers N] [--scale-ticks N]\n",
                argv[0]);
        return 2;
    }
    BENCH_ENV env;
    // Checks the programs the measurements depend on up front, so a missing build ends here with
    // one message rather than in each run.
    if (!env.ok() || access(VMCRADLE_BIN_DIR "/vmcradle", X_OK) != 0 ||
        access(VMCRADLE_BIN_DIR "/client-emu", X_OK) != 0 ||
        access(VMCRADLE_SIM_DIR "/VBoxManage", X_OK) != 0) {
        fprintf(stderr, "needs vmcradle and client-emu in %s and VBoxManage in %s\n",
                VMCRADLE_BIN_DIR, VMCRADLE_SIM_DIR);
        return 1;
    }
    if (o.only == "all" || o.only == "overhead") measure_overhead(env, o);
    if (o.only == "all" || o.only == "latency") measure_latency(env, o);
    if (o.only == "all" || o.only == "scale") measure_scale(env, o);
    return 0;
}
