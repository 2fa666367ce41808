// The machine process of the VirtualBox stand-in.
#include "tools/vboxsim/machine_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/vboxsim/guest_io.h"
#include "tools/vboxsim/machine_signals.h"
#include "tools/vboxsim/sim_faults.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_lock.h"
#include "tools/vboxsim/sim_runtime.h"
#include "tools/vboxsim/sim_time.h"
#include "tools/vboxsim/vm_log.h"

namespace vboxsim {

namespace {

const double kTickSeconds = 0.1;
const double kBootSeconds = 0.2;
const double kStaleSnapshotSeconds = 30;


double thread_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string fraction_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g\n", value);
    return text;
}

class MachineProcess {
public:
    explicit MachineProcess(const MachineLaunch& launch)
        : launch_(launch), cpu_rate_(launch.ctx.settings.cpu_rate), net_rx_(launch.ctx.settings.net_rx_rate),
          net_tx_(launch.ctx.settings.net_tx_rate), guest_time_(launch.start_guest_time) {}

    [[noreturn]] void run();

private:
    const Context& ctx() const { return launch_.ctx; }
    const std::string& uuid() const { return launch_.machine.uuid; }
    bool start_up();
    void skip_done_steps();
    bool tick(double real_dt, int& cpu_cap);
    void follow_state(RuntimeRecord& r, double real_dt);
    void guru_meditation(RuntimeRecord& r);
    void run_due_steps();
    void run_step(const GuestStep& step);
    void guest_write(const GuestStep& step, const std::string& data, bool append);
    void floppy_read(const GuestStep& step);
    std::string floppy_image() const;
    [[noreturn]] void finish(const std::string& final_state);
    void burn_cpu(double seconds);

    MachineLaunch launch_;
    VmLog log_;
    HomeLock lock_;
    size_t next_step_ = 0;
    double cpu_rate_;
    double net_rx_;
    double net_tx_;
    double guest_time_;
    double boot_done_at_ = 0;
    bool guest_poweroff_ = false;
    std::string logged_state_;
    StateAge state_age_;
};

void MachineProcess::run() {
    install_machine_signal_handlers(false);
    if (!start_up()) finish("poweroff");
    double last = monotonic_seconds();
    for (;;) {
        double tick_start = monotonic_seconds();
        int cpu_cap = 100;
        bool online = tick(tick_start - last, cpu_cap);
        last = tick_start;
        if (online) {
            run_due_steps();
            burn_cpu(cpu_rate_ * cpu_cap / 100.0 * kTickSeconds);
        }
        double remaining = tick_start + kTickSeconds - monotonic_seconds();
        if (remaining > 0 && !g_machine_woken) sleep_interruptible(remaining);
        g_machine_woken = 0;
    }
}

// Writes the log header and tells the waiting startvm that the process is
// up. False when the machine cannot power up (an injected start failure).
bool MachineProcess::start_up() {
    if (!lock_.acquire(ctx().home)) _exit(1);
    RuntimeRecord r;
    if (!load_runtime(ctx().home, uuid(), r)) _exit(0);
    if (!log_.open(ctx(), launch_.machine)) {
        // Without its log the machine still runs; the wrapper then sees no process id.
    }
    log_.header(ctx(), !ctx().settings.no_pid);
    for (const std::string& marker : ctx().settings.log_markers) log_.line(marker);
    const std::string& failure = ctx().settings.start_fail_marker;
    if (!failure.empty()) {
        log_.line("VMSetError: /build/src/VBox/VMM/VMMR3/HM.cpp(1020) int hmR3InitFinalizeR0(PVM); rc=" + failure);
        log_.line("ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) aIID={6ac83d89-6ee7-4e33-8ae6-b257b2e81be8} "
                  "aComponent={ConsoleWrap} aText={Failed to power up (" + failure + ")}, preserve=false aResultDetail=-4009");
        log_.state_changed("poweroff");
        log_.line("Power up failed (vrc=" + failure + ", rc=NS_ERROR_FAILURE (0X80004005))");
        logged_state_ = "poweroff";
        return false;
    }
    if (!launch_.script.source.empty()) {
        log_.line("VBoxSim: guest script '" + launch_.script.source + "' (" +
                  std::to_string(launch_.script.steps.size()) + " steps)");
    }
    log_.state_changed(r.state);
    logged_state_ = r.state;
    r.observed = r.state;
    r.pid = ::getpid();
    r.pid_start = process_start_time(r.pid);
    r.launched = true;
    if (!save_runtime(ctx().home, uuid(), r)) _exit(1);
    lock_.release();
    skip_done_steps();
    boot_done_at_ = monotonic_seconds() + kBootSeconds;
    return true;
}

// A guest resumed from a saved state has already run the steps up to its
// clock; only the rate settings among them are applied again.
void MachineProcess::skip_done_steps() {
    const std::vector<GuestStep>& steps = launch_.script.steps;
    while (next_step_ < steps.size() && launch_.from_saved && steps[next_step_].at <= guest_time_) {
        if (is_setting_step(steps[next_step_])) run_step(steps[next_step_]);
        ++next_step_;
    }
}

// One pass under the home lock; returns whether the guest is running.
bool MachineProcess::tick(double real_dt, int& cpu_cap) {
    if (!lock_.acquire(ctx().home)) _exit(1);
    RuntimeRecord r;
    if (!load_runtime(ctx().home, uuid(), r) || (r.pid != 0 && r.pid != ::getpid())) _exit(0);
    // A machine whose folder was removed (its slot cleaned away) has nothing left to run for.
    if (!is_regular_file(launch_.machine.settings_file)) finish("poweroff");
    if (r.state == "running" && control_file_settings(ctx()).guru_meditation) guru_meditation(r);
    follow_state(r, real_dt);
    if (r.state != logged_state_) {
        log_.state_changed(r.state);
        logged_state_ = r.state;
    }
    r.guest_time = guest_time_;
    r.observed = r.state;
    cpu_cap = r.cpu_cap;
    if (!save_runtime(ctx().home, uuid(), r)) {
        // The next pass tries again; readers keep the previous record meanwhile.
    }
    lock_.release();
    return r.state == "running";
}

void MachineProcess::follow_state(RuntimeRecord& r, double real_dt) {
    bool active = r.state == "running" || r.state == "paused";
    // A simulated snapshot is all in the settings file: nothing to keep here.
    if (r.request.compare(0, 9, "snapshot-") == 0) r.request.clear();
    if (r.request == "acpipowerbutton") {
        r.request.clear();
        guest_poweroff_ = true;
    }
    // Without a guest to power down, a process told to end just ends.
    if (g_machine_terminate && r.state == "gurumeditation") finish("aborted");
    if ((g_machine_terminate || guest_poweroff_) && (active || r.state == "starting" || r.state == "restoring")) {
        r.state = "stopping";
        r.state_time = wall_seconds();
    }
    if (r.state == "stopping") finish("poweroff");
    if (r.state == "saving") finish("saved");
    if ((r.state == "starting" || r.state == "restoring") && !ctx().settings.stuck_starting &&
        monotonic_seconds() >= boot_done_at_) {
        r.state = "running";
        r.state_time = wall_seconds();
        return;
    }
    if (r.state == "livesnapshotting" && state_age_.seconds_in(r.state, r.state_time) > kStaleSnapshotSeconds) {
        r.state = "running";  // the taking command went away in the middle
        r.state_time = wall_seconds();
    }
    if (r.state != "running") return;
    double guest_dt = real_dt * ctx().settings.time_scale;
    guest_time_ += guest_dt;
    bool connected = r.cable && launch_.machine.setting("nic1") != "none";
    if (connected) {
        double limit = r.net_limit > 0 ? static_cast<double>(r.net_limit) : 1e300;
        r.rx_bytes += std::min(net_rx_, limit) * guest_dt;
        r.tx_bytes += std::min(net_tx_, limit) * guest_dt;
    }
}

// The virtual processor stops for good, as on a triple fault; the process
// keeps the session until the machine is powered off.
void MachineProcess::guru_meditation(RuntimeRecord& r) {
    log_.line("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    log_.line("!!");
    log_.line("!!         VCPU0: Guru Meditation 1155 (VINF_EM_TRIPLE_FAULT)");
    log_.line("!!");
    r.state = "gurumeditation";
    r.state_time = wall_seconds();
}

void MachineProcess::run_due_steps() {
    const std::vector<GuestStep>& steps = launch_.script.steps;
    while (next_step_ < steps.size() && steps[next_step_].at <= guest_time_) run_step(steps[next_step_++]);
}

void MachineProcess::run_step(const GuestStep& step) {
    const std::string& c = step.command;
    if (c == "log") log_.guest_line(step.text);
    else if (c == "vboxlog") log_.line(step.text);
    else if (c == "progress") guest_write(step, fraction_text(step.value), false);
    else if (c == "write" || c == "trickle") guest_write(step, step.text, false);
    else if (c == "append") guest_write(step, step.text, true);
    else if (c == "complete") guest_write(step, "", false);
    else if (c == "floppy-read") floppy_read(step);
    else if (c == "floppy-write" && !write_floppy_guest_area(floppy_image(), step.text)) log_.guest_line("floppy-write: failed");
    else if (c == "cpu") cpu_rate_ = step.value;
    else if (c == "net") {
        net_rx_ = step.value;
        net_tx_ = step.value2;
    } else if (c == "poweroff") guest_poweroff_ = true;
    else if (c == "crash") {
        if (!lock_.acquire(ctx().home)) _exit(1);
        finish("aborted");
    }
}

void MachineProcess::guest_write(const GuestStep& step, const std::string& data, bool append) {
    if (launch_.machine.shared_folders.empty()) {
        log_.guest_line("vboxsim guest: no shared folder for '" + step.name + "'");
        return;
    }
    if (!write_guest_file(launch_.machine.shared_folders[0].host_path, step.name, data, append)) {
        log_.guest_line("vboxsim guest: cannot write '" + step.name + "'");
    }
}

std::string MachineProcess::floppy_image() const {
    const Attachment* a = launch_.machine.find_attachment_of_bus("Floppy", "fdd");
    return a != nullptr ? a->medium_path : std::string();
}

void MachineProcess::floppy_read(const GuestStep& step) {
    std::string image = floppy_image();
    if (image.empty()) {
        log_.guest_line("floppy-read: no floppy image attached");
        return;
    }
    FloppyRead read = read_floppy_host_area(image);
    if (!read.ok) {
        log_.guest_line("floppy-read: " + read.problem);
        return;
    }
    log_.guest_line("floppy-read: " + std::to_string(read.text.size()) + " bytes, control byte " +
                    std::to_string(read.control));
    std::string first = read.text.substr(0, read.text.find('\n'));
    if (!first.empty()) log_.guest_line("floppy-read: first line: " + first.substr(0, 200));
    if (!step.name.empty()) guest_write(step, read.text, false);
}

// Ends the machine with the home lock held: stores the final state in the
// settings file, closes the session and leaves.
void MachineProcess::finish(const std::string& final_state) {
    MachineConfig m;
    if (load_machine(launch_.machine.settings_file, m)) {
        m.state = final_state;
        m.state_time = wall_seconds();
        m.saved_guest_time = final_state == "saved" ? guest_time_ : 0;
        if (!save_machine(m)) {
            // The settings file went away (the slot was removed); nothing is left to record.
        }
    }
    remove_runtime(ctx().home, uuid());
    lock_.release();
    if (final_state == "poweroff" && logged_state_ != "poweroff") {
        if (logged_state_ != "stopping") log_.state_changed("stopping");
        log_.line("Changing the VM state from 'RUNNING' to 'POWERING_OFF'");
        log_.state_changed("poweroff");
    } else if (final_state == "saved") {
        log_.line("Changing the VM state from 'SUSPENDED' to 'SAVING'");
        log_.state_changed("saved");
    }
    _exit(final_state == "aborted" ? 1 : 0);
}

void MachineProcess::burn_cpu(double seconds) {
    if (seconds <= 0) return;
    // A sped-up clock keeps the machine's share of a real processor.
    double until = thread_cpu_seconds() + seconds / test_time_scale();
    double deadline = monotonic_seconds() + kTickSeconds;
    volatile unsigned long work = 0;
    while (thread_cpu_seconds() < until && monotonic_seconds() < deadline && !g_machine_terminate) {
        for (int i = 0; i < 20000; ++i) work = work + static_cast<unsigned long>(i) * 2654435761UL;
    }
}

void close_other_descriptors() {
    std::vector<int> open_fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (struct dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own) open_fds.push_back(fd);
        }
        ::closedir(dir);
    } else {
        for (int fd = 3; fd < 1024; ++fd) open_fds.push_back(fd);
    }
    for (int fd : open_fds) ::close(fd);
}

void detach_standard_streams() {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
    }
}

}  // namespace

int launch_machine_process(const MachineLaunch& launch) {
    return launch_detached("VBoxHeadless", [&launch] {
        MachineProcess process(launch);
        process.run();
    });
}

int launch_detached(const char* name, const std::function<void()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    if (child == 0) {
        ::setsid();
        pid_t machine = ::fork();
        if (machine == 0) {
            detach_standard_streams();
            close_other_descriptors();
            if (::chdir("/") != 0) _exit(1);
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            body();
            _exit(0);
        }
        ssize_t written = ::write(pipe_fds[1], &machine, sizeof machine);
        _exit(written == static_cast<ssize_t>(sizeof machine) && machine > 0 ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    pid_t machine = -1;
    ssize_t n = retry_eintr([&] { return ::read(pipe_fds[0], &machine, sizeof machine); });
    ::close(pipe_fds[0]);
    int status = 0;
    retry_eintr([&] { return ::waitpid(child, &status, 0); });
    if (n != static_cast<ssize_t>(sizeof machine) || machine <= 0) {
        errno = EAGAIN;
        return -1;
    }
    return machine;
}

}  // namespace vboxsim
