// End-to-end jobs: job files, client-emulator sessions and inspection of the
// slot and of the stand-in's VirtualBox home.
#include "tests/support/e2e_job.h"

#include <dirent.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "lib/md5.h"
#include "lib/time_util.h"
#include "tests/support/child_run.h"
#include "tests/support/wait_until.h"

// Carries a job from its files to its results: the constructor writes a disk image, write_job()
// adds the job file, start_client() launches the emulator, and finish_client() waits for it and
// gathers its status, output and report into an E2E_SESSION. start_client() stores the timeout and
// the output paths that finish_client() reads, so the two are called in pairs. Starting a session
// kills one still running. The inspection methods read the slot, /proc or VBoxManage output anew
// on each call, so they can be polled while a job runs.
const char E2E_BASE_JOB[] =
    "  <os_name>Linux26</os_name>\n"
    "  <memory_size_mb>64</memory_size_mb>\n"
    "  <enable_shared_directory/>\n"
    "  <enable_floppyio/>\n";
const char E2E_RESULT_NAME[] = "emu_job_0";
// Must equal the logged text exactly, because wait_supervising() searches stderr.txt for it.
const char E2E_SUPERVISING[] = "Preference change detected";

namespace {

// Seconds the emulator gets beyond its own --timeout to kill the wrapper and
// write its report.
constexpr double REPORT_GRACE = 30;

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Stream formatting drops trailing zeros, so 120.0 becomes "120" and 0.5 stays "0.5"; it keeps six
// significant digits.
std::string format_seconds(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// True while `pid` is still a wrapper process (and not a reused id).
bool is_wrapper_process(pid_t pid) {
    // The kernel ends comm with a newline. Comparing the whole content keeps "vmcradle-watch" from
    // matching, and a process already gone reads as empty and gives false.
    return read_file("/proc/" + std::to_string(pid) + "/comm") == "vmcradle\n";
}

// The values of the lines "Location: ..." (media listings).
void collect_locations(const std::string& listing, std::vector<std::string>& out) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 9, "Location:") != 0) continue;
        // Skips the padding after the nine characters of the label but keeps spaces inside the
        // path; a line with no value is dropped.
        std::string::size_type start = line.find_first_not_of(' ', 9);
        if (start != std::string::npos) out.push_back(line.substr(start));
    }
}

}  // namespace

E2E_JOB::E2E_JOB(const std::string& bin_dir, const std::string& sim_dir)
    : VBOX_SIM_ENV(sim_dir), bin_dir_(bin_dir) {
    // An emulator that has ended must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    write_disk_image();
}

// Runs before the base destructor, so the emulator and the wrapper are stopped before VBOX_SIM_ENV
// cleans up the machine.
E2E_JOB::~E2E_JOB() { kill_session(); }

bool E2E_JOB::tools_available() const {
    return sim_available() && executable(bin_dir_ + "/vmcradle") &&
           executable(bin_dir_ + "/client-emu");
}

void E2E_JOB::write_job(const std::string& elements) const {
    // The elements go in verbatim, so the caller must supply well-formed XML.
    write("vbox_job.xml", std::string("<vbox_job>\n") + E2E_BASE_JOB + elements + "</vbox_job>\n");
}

void E2E_JOB::write_disk_image(const std::string& name) const {
    std::string path = write(name, "<<< vmcradle test disk image >>>\n" + std::string(4096, '\0'));
    // Has to follow the write, which would set the modification time to the present again.
    struct utimbuf epoch = {0, 0};
    (void)utime(path.c_str(), &epoch);
}

std::vector<std::string> E2E_JOB::client_command(const std::vector<std::string>& args,
                                                 double timeout,
                                                 const std::vector<std::string>& wrapper_args) {
    // Raised first, so the first session writes report-1.json. Each session has its own files, and
    // an old report cannot be taken for that of a session that wrote none.
    ++session_number_;
    report_path_ = root_ + "/report-" + std::to_string(session_number_) + ".json";
    output_path_ = root_ + "/client-emu-" + std::to_string(session_number_) + ".txt";
    std::vector<std::string> argv = {bin_dir_ + "/client-emu",
                                     "--slot",
                                     slot(),
                                     "--wrapper",
                                     bin_dir_ + "/vmcradle",
                                     "--report",
                                     report_path_,
                                     "--plain",
                                     "--stdin",
                                     "--timeout",
                                     format_seconds(timeout)};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!wrapper_args.empty()) {
        argv.push_back("--");
        argv.insert(argv.end(), wrapper_args.begin(), wrapper_args.end());
    }
    return argv;
}

void E2E_JOB::start_client(const std::vector<std::string>& args, double timeout,
                           const std::vector<std::string>& wrapper_args) {
    // Must come before client_command(), which replaces the paths of the previous session.
    kill_session();
    client_timeout_ = timeout;
    CHILD_SPEC spec;
    spec.argv = client_command(args, timeout, wrapper_args);
    std::vector<std::string> variables = environment_;
    if (time_scale_ != 1)
        variables.push_back(std::string(TEST_TIME_SCALE_ENV) + "=" + format_seconds(time_scale_));
    if (!variables.empty()) spec.environment = environment_with(variables);
    (void)client_.start(spec, output_path_);
}

bool E2E_JOB::send_action(const std::string& action) { return client_.send(action + "\n"); }

E2E_SESSION E2E_JOB::finish_client() {
    E2E_SESSION session;
    // Waits longer than the emulator's own limit, so that it can still write its report: a timeout
    // of 120 allows 150 seconds.
    CHILD_RESULT ended = client_.finish(client_timeout_ + REPORT_GRACE);
    if (ended.timed_out) kill_wrapper();
    // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
    session.emu_status =
        ended.signal_number() > 0 ? 128 + ended.signal_number() : ended.exit_code();
    session.emu_output = read_file(output_path_);
    std::string report = read_file(report_path_);
    if (report.empty()) {
        session.report_error = "no report at " + report_path_;
    } else if (!parse_json(report, session.report, session.report_error)) {
        // Drops what was parsed before the fault, so that a test does not work on half a report;
        // report_error keeps the reason.
        session.report = JSON_VALUE();
    }
    return session;
}

E2E_SESSION E2E_JOB::run_client(const std::vector<std::string>& args, double timeout,
                                const std::vector<std::string>& wrapper_args) {
    start_client(args, timeout, wrapper_args);
    return finish_client();
}

void E2E_JOB::kill_session() {
    if (!client_.running()) return;
    // With the emulator stopped first, it cannot start another wrapper after kill_wrapper() has
    // looked up the last one.
    client_.stop();
    kill_wrapper();
}

void E2E_JOB::kill_wrapper() const {
    // The emulator could no longer stop its job; the wrapper goes too (its
    // machine is powered off by VBOX_SIM_ENV).
    pid_t wrapper = wrapper_pid();
    // The test for a positive id matters: wrapper_pid() gives 0 when it finds none, and kill()
    // with 0 would signal the test's own process group.
    if (wrapper > 0 && is_wrapper_process(wrapper)) ::kill(wrapper, SIGKILL);
}

bool E2E_JOB::wait_until(const std::function<bool()>& condition, double timeout) {
    // The leading :: reaches the free function; the plain name would find this member instead.
    return ::wait_until(condition, timeout, 0.05);
}

bool E2E_JOB::wait_for_log(const std::string& text, double timeout) const {
    // Each poll searches the whole log, so text logged before this call also ends the wait.
    return wait_until([&] { return log_count(text) > 0; }, timeout);
}

void E2E_JOB::hold(double seconds) {
    // Sleeps in real time, as the time scale reaches only the sessions' environment: at scale 10,
    // hold(2) lets about 20 of the job's seconds pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

int E2E_JOB::log_count(const std::string& text) const { return count_of(log(), text); }

int E2E_JOB::trace_count(const std::string& text) const {
    return count_of(read("vbox_trace.txt"), text);
}

double E2E_JOB::checkpoint_elapsed() const {
    double elapsed = -1, cpu = 0;
    int host_port = 0, desktop_port = 0;
    if (sscanf(read("vbox_checkpoint.txt").c_str(), "%lf %lf %d %d", &elapsed, &cpu, &host_port,
               &desktop_port) != 4) {
        return -1;
    }
    return elapsed;
}

pid_t E2E_JOB::wrapper_pid() const {
    // "2024-05-14 09:41:07 (1234): vmcradle (7.5.26099): starting"
    std::string all = log();
    // Searches from the end because the log can hold several starts. In the sample line the match
    // is at 25, the search back from there finds the parenthesis at 20, and atoi() reads 1234 and
    // stops at the closing one.
    std::string::size_type at = all.rfind("): vmcradle (");
    if (at == std::string::npos) return 0;
    std::string::size_type open = all.rfind('(', at);
    if (open == std::string::npos) return 0;
    return static_cast<pid_t>(std::atoi(all.c_str() + open + 1));
}

std::vector<pid_t> E2E_JOB::processes_in_slot() const {
    return processes_where([&](const std::string& proc_dir) {
        char cwd[4096];
        // readlink() adds no terminating NUL, so the length comes from its result, which is -1 for
        // a process that is gone or not accessible. The match is exact: a process in a
        // subdirectory of the slot does not count.
        ssize_t n = ::readlink((proc_dir + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
        return n > 0 && slot() == std::string(cwd, static_cast<std::size_t>(n));
    });
}

std::vector<pid_t> E2E_JOB::watchdogs() const {
    // The closing newline keeps parent 12 from matching 123. A watchdog that outlives its wrapper
    // gets a new parent and is no longer found.
    const std::string parent = "PPid:\t" + std::to_string(wrapper_pid()) + "\n";
    return processes_where([&](const std::string& proc_dir) {
        return read_file(proc_dir + "/comm") == "vmcradle-watch\n" &&
               read_file(proc_dir + "/status").find(parent) != std::string::npos;
    });
}

std::vector<pid_t> E2E_JOB::vboxmanage_calls() const {
    const std::string home = "VBOX_USER_HOME=" + vbox_home();
    return processes_where([&](const std::string& proc_dir) {
        if (read_file(proc_dir + "/comm") != "VBoxManage\n") return false;
        // One whole entry of the NUL-separated environment.
        std::string environment = read_file(proc_dir + "/environ");
        std::string::size_type at = environment.find(home);
        if (at == std::string::npos) return false;
        // The entry must end where the match does, or home /tmp/a would also match a process using
        // /tmp/ab.
        std::string::size_type end = at + home.size();
        return end >= environment.size() || environment[end] == '\0';
    });
}

std::string E2E_JOB::machine_name(const std::string& result_name) {
    // Depends on the result name alone, so later sessions of a job look for the same machine.
    return "ganto_" + md5_string(result_name).substr(0, 16);
}

std::string E2E_JOB::machine_log(const std::string& result_name) const {
    std::string name = machine_name(result_name);
    return read(name + "/Logs/VBox.log");
}

void E2E_JOB::inject_faults(const std::string& text) const {
    std::string path = vbox_home() + "/vboxsim-faults";
    // Written beside the fault file and then renamed over it, so a VBoxManage call reads either
    // the old faults or the new ones, never a part. If the new file cannot be opened, the old
    // faults stay.
    FILE* f = fopen((path + ".new").c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
    (void)rename((path + ".new").c_str(), path.c_str());
}

std::string E2E_JOB::read_faults() const { return read_file(vbox_home() + "/vboxsim-faults"); }

std::vector<std::string> E2E_JOB::registered_machines() const {
    std::vector<std::string> names;
    std::istringstream lines(vboxmanage("list vms"));
    std::string line;
    while (std::getline(lines, line)) {
        std::string::size_type open = line.find('"');
        std::string::size_type close = line.rfind('"');
        // Takes what lies between the first and last quote: for "vm one" they are at 0 and 7,
        // which leaves six characters. Lines without two quotes are skipped.
        if (open != std::string::npos && close > open) {
            names.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

std::vector<std::string> E2E_JOB::registered_media() const {
    std::vector<std::string> media;
    for (const char* kind : {"hdds", "floppies", "dvds"}) {
        collect_locations(vboxmanage(std::string("list ") + kind), media);
    }
    return media;
}

std::string E2E_JOB::machine_state(const std::string& name) const {
    return machine_value("VMState", name);
}

std::string E2E_JOB::machine_value(const std::string& key, const std::string& name) const {
    std::istringstream lines(vboxmanage("showvminfo " + name + " --machinereadable"));
    std::string line;
    while (std::getline(lines, line)) {
        // Including the "=" keeps cableconnected1 from matching cableconnected10.
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // The length check keeps a value that is a single quote character from being cut as if it
        // were a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "";
}

std::string lines_with(const std::string& text, const std::string& needle) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
        if (line.find(needle) != std::string::npos) out += line + "\n";
    }
    return out;
}

int count_of(const std::string& text, const std::string& needle) {
    // An empty needle is found at every position without advancing, so the loop below would not
    // end.
    if (needle.empty()) return 0;
    int count = 0;
    // Resumes after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    for (std::string::size_type at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Reads until fread() returns nothing instead of asking for the size, which /proc files report as
// 0. NUL bytes are kept, as vboxmanage_calls() needs for environ.
std::string read_file(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

std::vector<pid_t> processes_where(
    const std::function<bool(const std::string& proc_dir)>& matches) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" convert to 0, and the check of `end` rejects names that only begin
        // with digits.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
        // The process may end between the listing and this call, so `matches` must cope with files
        // that have vanished.
        if (matches(std::string("/proc/") + entry->d_name))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}
