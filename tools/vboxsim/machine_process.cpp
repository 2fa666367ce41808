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
#include "tools/vboxsim/machine_loop.h"
#include "tools/vboxsim/machine_signals.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

// Measured from start(); with ticks of 0.1 s a machine shows as starting for about two of them
// before booted() lets the loop set it running.
const double BOOT_SECONDS = 0.2;

// Processor time of this thread only, so time spent waiting for a processor does not count as
// burnt.
double thread_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "%g" keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 1.0 gives "1",
// each with a newline.
std::string fraction_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g\n", value);
    return text;
}

// The stand-in's guest: its script's steps on guest time, CPU burnt at the
// guest's rate (within the execution cap), network bytes counted.
class SCRIPTED_GUEST : public MACHINE_BODY {
public:
    explicit SCRIPTED_GUEST(MACHINE_LOOP& loop)
        : loop_(loop),
          launch_(loop.launch()),
          cpu_rate_(launch_.ctx.settings.cpu_rate),
          net_rx_(launch_.ctx.settings.net_rx_rate),
          net_tx_(launch_.ctx.settings.net_tx_rate),
          guest_time_(launch_.start_guest_time) {}

    bool fails_to_power_up() override;
    void introduce() override;
    bool start() override;
    std::optional<MACHINE_STATE> own_end() override;
    bool shutting_down() const override { return guest_poweroff_; }
    bool panicked() const override { return panicked_; }
    std::optional<SHOWN_STATE> shown_state() const override;
    void shown_state_done() override { shown_.reset(); }
    // With stuck_starting set this stays false, so the loop never moves the machine on from
    // starting or restoring.
    bool booted() const override {
        return !launch_.ctx.settings.stuck_starting && monotonic_seconds() >= boot_done_at_;
    }
    void serve_requests(RUNTIME_RECORD& r) override;
    void follow(RUNTIME_RECORD& r, double real_seconds) override;
    void fill_record(RUNTIME_RECORD& r) override { r.guest_time = guest_time_; }
    double guest_time() const override { return guest_time_; }
    void between_ticks(bool running, int cpu_cap, double tick_started) override;

private:
    VM_LOG& log() { return loop_.log(); }
    void skip_done_steps();
    void run_due_steps();
    void run_step(const GUEST_STEP& step);
    void guest_write(const GUEST_STEP& step, const std::string& data, bool append);
    void floppy_read(const GUEST_STEP& step);
    void floppy_write(const GUEST_STEP& step);
    std::string floppy_image() const;
    void burn_cpu(double seconds);

    MACHINE_LOOP& loop_;
    // Refers to the loop's own copy, so the loop must outlive the guest. Members are initialised
    // in the order they are declared, so this one has to stay ahead of the rates and the clock,
    // which are read through it.
    const MACHINE_LAUNCH& launch_;
    // Only moves forward, so a step is run or skipped once.
    size_t next_step_ = 0;
    double cpu_rate_;
    double net_rx_;
    double net_tx_;
    // Guest seconds. Only follow() advances it, and the loop stores it in the settings file when
    // the machine ends saved.
    double guest_time_;
    double boot_done_at_ = 0;
    // Set by a "poweroff" step or the power button and not cleared again; the loop asks for it
    // through shutting_down().
    bool guest_poweroff_ = false;
    bool crashed_ = false;
    bool panicked_ = false;  // the script's guest stopped in guru meditation
    // The state the script's "state" step shows, until when (monotonic; a
    // negative time: until the machine is powered off).
    std::optional<MACHINE_STATE> shown_;
    double shown_until_ = 0;
};

std::optional<SHOWN_STATE> SCRIPTED_GUEST::shown_state() const {
    if (!shown_) return std::nullopt;
    return SHOWN_STATE{*shown_, shown_until_ >= 0 && monotonic_seconds() >= shown_until_};
}

// An injected start failure: VBox.log says why, as VirtualBox's does.
bool SCRIPTED_GUEST::fails_to_power_up() {
    const std::string& failure = launch_.ctx.settings.start_fail_marker;
    if (failure.empty()) return false;
    // VirtualBox's log writes the code with an upper-case "0X" here.
    std::string code = result_code_name(NS_ERROR_FAILURE);
    std::string upper_hex = "0X" + hex_code(NS_ERROR_FAILURE, true).substr(2);
    log().line(
        "VMSetError: /build/src/VBox/VMM/VMMR3/HM.cpp(1020) int hmR3InitFinalizeR0(PVM); rc=" +
        failure);
    log().line("ERROR [COM]: aRC=" + code_text(NS_ERROR_FAILURE) +
               " aIID={6ac83d89-6ee7-4e33-8ae6-b257b2e81be8} "
               "aComponent={ConsoleWrap} aText={Failed to power up (" +
               failure + ")}, preserve=false aResultDetail=-4009");
    // The loop notes the machine as already logged powered off when this method returns true, and
    // then writes no state change of its own, so the line has to come from here.
    log().state_changed(MACHINE_STATE::POWERED_OFF);
    log().line("Power up failed (vrc=" + failure + ", rc=" + code + " (" + upper_hex + "))");
    return true;
}

void SCRIPTED_GUEST::introduce() {
    const GUEST_SCRIPT& script = launch_.script;
    if (script.source.empty()) return;
    log().line("VBoxSim: guest script '" + script.source + "' (" +
               std::to_string(script.steps.size()) + " steps)");
}

bool SCRIPTED_GUEST::start() {
    // Goes ahead of the first tick, so that a resumed guest has its rates back before follow()
    // counts any bytes.
    skip_done_steps();
    boot_done_at_ = monotonic_seconds() + BOOT_SECONDS;
    return true;
}

std::optional<MACHINE_STATE> SCRIPTED_GUEST::own_end() {
    if (crashed_) return MACHINE_STATE::ABORTED;
    return std::nullopt;
}

// A guest resumed from a saved state has already run the steps up to its
// clock; only the rate settings among them are applied again.
void SCRIPTED_GUEST::skip_done_steps() {
    const std::vector<GUEST_STEP>& steps = launch_.script.steps;
    // Resumed at guest time 12 with steps at 5, 10 and 20, this passes over the first two and
    // leaves the third to run_due_steps(). A step at exactly the saved time counts as done, as it
    // does there. The scan stops at the first later step, so it relies on steps being in time
    // order.
    while (next_step_ < steps.size() && launch_.from_saved && steps[next_step_].at <= guest_time_) {
        if (is_setting_step(steps[next_step_])) run_step(steps[next_step_]);
        ++next_step_;
    }
}

// Clearing the request marks it as served once the loop saves the record at the end of the tick.
// Any other request is left in place.
void SCRIPTED_GUEST::serve_requests(RUNTIME_RECORD& r) {
    // A simulated snapshot is all in the settings file: nothing to keep here.
    if (r.request.compare(0, 9, "snapshot-") == 0) r.request.clear();
    if (r.request == "acpipowerbutton") {
        r.request.clear();
        // The loop has already asked shutting_down() in this tick, so the power-off happens in the
        // next one.
        guest_poweroff_ = true;
    }
}

void SCRIPTED_GUEST::follow(RUNTIME_RECORD& r, double real_seconds) {
    // The loop also calls this for a paused machine and during a live snapshot; the guest's clock
    // and byte counters stand still then.
    if (r.state != MACHINE_STATE::RUNNING) return;
    // With a time scale of 10, a tick of 0.1 real seconds is one guest second, and a rate of 1000
    // adds 1000 bytes.
    double guest_dt = real_seconds * launch_.ctx.settings.time_scale;
    guest_time_ += guest_dt;
    bool connected = r.cable && launch_.machine.setting("nic1") != "none";
    if (connected) {
        // A limit of zero or less means none; the huge value then lets the guest's rate win. The
        // limit holds for each direction separately.
        double limit = r.net_limit > 0 ? static_cast<double>(r.net_limit) : 1e300;
        r.rx_bytes += std::min(net_rx_, limit) * guest_dt;
        r.tx_bytes += std::min(net_tx_, limit) * guest_dt;
    }
}

void SCRIPTED_GUEST::between_ticks(bool running, int cpu_cap, double tick_started) {
    if (running) {
        // The home lock is released by now, so slow writes to a shared folder or floppy do not
        // hold up other commands.
        run_due_steps();
        // A rate of 0.5 under a cap of 50 burns 0.5 * 50 / 100 * 0.1 = 0.025 processor seconds a
        // tick.
        burn_cpu(cpu_rate_ * cpu_cap / 100.0 * MACHINE_TICK_SECONDS);
    }
    // Counted from the start of the tick, so time spent on steps and burning shortens the sleep,
    // and an overrun tick does not sleep at all.
    double remaining = tick_started + MACHINE_TICK_SECONDS - monotonic_seconds();
    if (remaining > 0 && !machine_woken) sleep_interruptible(remaining);
}

void SCRIPTED_GUEST::run_due_steps() {
    const std::vector<GUEST_STEP>& steps = launch_.script.steps;
    // Catches up on every step that fell due since the last pass. A crash or guru step ends the
    // pass at once, while steps due after a "poweroff" or "state" step still run.
    while (!crashed_ && !panicked_ && next_step_ < steps.size() &&
           steps[next_step_].at <= guest_time_) {
        run_step(steps[next_step_++]);
    }
}

// Steps that end or change the machine only set flags here; the loop reads them in its next tick,
// under the home lock. An unknown command does nothing.
void SCRIPTED_GUEST::run_step(const GUEST_STEP& step) {
    const std::string& c = step.command;
    if (c == "log")
        log().guest_line(step.text);
    else if (c == "vboxlog")
        log().line(step.text);
    else if (c == "progress")
        guest_write(step, fraction_text(step.value), false);
    else if (c == "write" || c == "trickle")
        guest_write(step, step.text, false);
    else if (c == "append")
        guest_write(step, step.text, true);
    else if (c == "complete")
        guest_write(step, "", false);
    else if (c == "floppy-read")
        floppy_read(step);
    else if (c == "floppy-write")
        floppy_write(step);
    else if (c == "cpu")
        cpu_rate_ = step.value;
    else if (c == "net") {
        net_rx_ = step.value;
        net_tx_ = step.value2;
    } else if (c == "poweroff")
        guest_poweroff_ = true;
    else if (c == "crash")
        crashed_ = true;
    else if (c == "guru")
        panicked_ = true;
    else if (c == "state") {
        MACHINE_STATE state = MACHINE_STATE::RUNNING;
        // A name that does not parse leaves shown_ as it was.
        if (parse_state(step.name, state)) shown_ = state;
        // A final state without its seconds ends the machine at once.
        double seconds = step.value < 0 && is_final_state(state) ? 0 : step.value;
        // The time is on the monotonic clock, not the guest's: 5 shows the state for five seconds,
        // a negative value on a state that is not final shows it without end, and "saved" without
        // seconds is over by the next tick.
        shown_until_ = seconds < 0 ? -1 : monotonic_seconds() + seconds;
    }
}

void SCRIPTED_GUEST::guest_write(const GUEST_STEP& step, const std::string& data, bool append) {
    // Only the first shared folder is used. A failed write is logged and the script carries on.
    if (launch_.machine.shared_folders.empty()) {
        log().guest_line("vboxsim guest: no shared folder for '" + step.name + "'");
        return;
    }
    if (!write_guest_file(launch_.machine.shared_folders[0].host_path, step.name, data, append)) {
        log().guest_line("vboxsim guest: cannot write '" + step.name + "'");
    }
}

std::string SCRIPTED_GUEST::floppy_image() const {
    const ATTACHMENT* a = launch_.machine.find_attachment_of_bus("Floppy", "fdd");
    return a != nullptr ? a->medium_path : std::string();
}

void SCRIPTED_GUEST::floppy_read(const GUEST_STEP& step) {
    std::string image = floppy_image();
    if (image.empty()) {
        log().guest_line("floppy-read: no floppy image attached");
        return;
    }
    FLOPPY_READ read = read_floppy_host_area(image);
    if (!read.ok) {
        log().guest_line("floppy-read: " + read.problem);
        return;
    }
    log().guest_line("floppy-read: " + std::to_string(read.text.size()) + " bytes, control byte " +
                     std::to_string(read.control));
    // Without a newline, find() gives npos and the whole text counts as the first line; the log
    // takes at most 200 characters of it.
    std::string first = read.text.substr(0, read.text.find('\n'));
    if (!first.empty()) log().guest_line("floppy-read: first line: " + first.substr(0, 200));
    // A step with a name also copies the whole text to that file in the shared folder.
    if (!step.name.empty()) guest_write(step, read.text, false);
}

void SCRIPTED_GUEST::floppy_write(const GUEST_STEP& step) {
    if (!write_floppy_guest_area(floppy_image(), step.text)) {
        log().guest_line("floppy-write: failed");
    }
}

void SCRIPTED_GUEST::burn_cpu(double seconds) {
    if (seconds <= 0) return;
    // A sped-up clock keeps the machine's share of a real processor.
    double until = thread_cpu_seconds() + seconds / test_time_scale();
    // On a busy host the thread may not get its share in time; the deadline ends the burn after
    // one tick so that the loop keeps following the record.
    double deadline = monotonic_seconds() + MACHINE_TICK_SECONDS;
    // Volatile, so that the compiler cannot drop the loop as having no effect.
    volatile unsigned long work = 0;
    while (thread_cpu_seconds() < until && monotonic_seconds() < deadline &&
           !machine_terminate_requested) {
        // A batch of rounds between clock readings; the unsigned sum may wrap freely.
        for (int i = 0; i < 20000; ++i) work = work + static_cast<unsigned long>(i) * 2654435761UL;
    }
}

// Keeps the detached machine from holding open pipes, files or locks it inherited from the command
// that started it.
void close_other_descriptors() {
    std::vector<int> open_fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (struct dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            // Numbers are collected first and closed later, as closing them here would change the
            // directory being read. The directory's own descriptor is left to closedir().
            if (entry->d_name[0] != '.' && fd > 2 && fd != own) open_fds.push_back(fd);
        }
        ::closedir(dir);
    } else {
        for (int fd = 3; fd < 1024; ++fd) open_fds.push_back(fd);
    }
    for (int fd : open_fds) ::close(fd);
}

// Whoever reads the command's output through a pipe would otherwise wait for the machine to end
// too. Descriptors 0 to 2 stay occupied, so a later open() cannot land on them.
void detach_standard_streams() {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        // If a standard stream was closed before, open() may have returned 0, 1 or 2, which has to
        // stay open.
        if (null_fd > 2) ::close(null_fd);
    }
}

}  // namespace

int launch_machine_process(const MACHINE_LAUNCH& launch) {
    return launch_detached("VBoxHeadless", [&launch] {
        // This runs in the forked process on its own copy of memory, so the caller's launch may go
        // away. The guest is declared after the loop it refers to and is destroyed first.
        MACHINE_LOOP loop(launch);
        SCRIPTED_GUEST guest(loop);
        return loop.run(guest);
    });
}

// Forks twice: the middle process starts a new session, forks the machine, reports its id through
// the pipe and exits. The machine is thus no child of the caller, which never has to wait for it.
int launch_detached(const char* name, const std::function<int()>& body) {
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
            // Leaves the caller's directory free to be removed or unmounted; the body must not
            // count on relative paths.
            if (::chdir("/") != 0) _exit(1);
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            // Unlike exit(), this runs no exit handlers and flushes no stdio buffers copied from
            // the caller.
            _exit(body());
        }
        // A failed fork sends its -1 as well, which the caller rejects below.
        ssize_t written = ::write(pipe_fds[1], &machine, sizeof machine);
        _exit(written == static_cast<ssize_t>(sizeof machine) && machine > 0 ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    pid_t machine = -1;
    ssize_t n = retry_on_eintr([&] { return ::read(pipe_fds[0], &machine, sizeof machine); });
    ::close(pipe_fds[0]);
    int status = 0;
    // Collects the middle process so that it does not stay a zombie. Its status is not used; what
    // came through the pipe decides.
    retry_on_eintr([&] { return ::waitpid(child, &status, 0); });
    if (n != static_cast<ssize_t>(sizeof machine) || machine <= 0) {
        // The error of the inner fork does not cross the pipe, so a general one is set, after the
        // calls above that could overwrite errno.
        errno = EAGAIN;
        return -1;
    }
    // Only says that the process exists; the loop records it as launched later, in start_up().
    return machine;
}

}  // namespace vboxsim
