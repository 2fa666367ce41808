// The test job run by the client emulator: a gtest environment turns the
// test binary into the job when CLIENT_EMU_CHILD is set.
#include "tests/support/client_emu_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "api/app_init_data.h"
#include "api/app_ipc.h"
#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/reporting.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/error_numbers.h"
#include "lib/filesys.h"
#include "lib/time_util.h"
#include "tests/support/wait_until.h"

namespace {

// Plays the job at the other end of the emulator's shared memory. A global gtest environment reads
// the mode from the environment variables and, when one is set, runs it and leaves the process
// before any test starts. The modes drive the runtime by hand: step() sleeps for a tick and then
// calls the timer's work, so requests are looked at between steps. What the job sees goes to a log
// file, and its way of ending is the other result. The tick length is shared by all modes and is
// set before the runtime starts.
double tick_seconds = 0.1;
// Longest wait for the emulator to take a message: far beyond any pass.
constexpr double CHANNEL_WAIT_LIMIT = 30;

std::string arg() {
    const char* value = std::getenv(CLIENT_EMU_CHILD_ARG_ENV);
    return value ? value : "";
}

// Opened and closed for each line, so what was logged survives a later kill, and appended, so a
// restarted job adds to the lines of its earlier run.
void log_seen(const std::string& line) {
    FILE* f = std::fopen(CLIENT_EMU_CHILD_LOG, "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

void step() {
    ganto_sleep(tick_seconds);
    (void)timer_thread_tick();
}

// Usable after start_runtime has returned 0, which includes a check that the shared memory is
// there.
SHM_SEGMENT& segment() { return *app_client_shm->segment; }

bool step_until(const std::function<bool()>& done) {
    return wait_until(done, CHANNEL_WAIT_LIMIT, step);
}

// Waits, without stepping the runtime, until the emulator took the message.
void wait_taken(MSG_CHANNEL& channel) {
    (void)wait_until([&] { return !channel.has_msg(); }, CHANNEL_WAIT_LIMIT);
}

int start_runtime() {
    GANTO_OPTIONS opts;
    opts.owns_slot = 1;
    opts.watch_client = 1;
    opts.accept_control = 1;
    int rc = ganto_runtime::runtime_general_init(opts);
    // Initialisation can succeed without shared memory, but the modes talk to the emulator through
    // it, so that counts as a failure here.
    if (rc == 0 && !app_client_shm) rc = -1;
    return rc;
}

void send_status(double cpu, double checkpoint, double fraction, int pid, double sent,
                 double received) {
    step_until([&] {
        return ganto_report_app_status_aux(cpu, checkpoint, fraction, pid, sent, received) == 0;
    });
    wait_taken(segment().status_out);
}

void send_trickle(const char* variety, const char* text) {
    if (ganto_send_trickle_up(variety, text) != 0) return;
    // The emulator shows that it took the message by removing the file, so a second message does
    // not overwrite the first.
    step_until([] { return !ganto_file_exists("trickle_up.xml"); });
}

// Before each one-second tick gfx_out is empty, so the URL goes out on the
// first and the address on the second; the third waits until it was taken.
void send_addresses() {
    (void)ganto_web_graphics_url("http://localhost:8080");
    (void)ganto_remote_desktop_addr("localhost:5901");
    for (int seconds = 0; seconds < 3;) {
        if ((ganto_runtime::timer.interrupt_count + 1) % 10 == 0) {
            wait_taken(segment().gfx_out);
            ++seconds;
        }
        step();
    }
    wait_taken(segment().gfx_out);
}

int report_mode() {
    send_status(12.5, 6, 0.25, 4321, 0, 0);
    send_trickle("progress", "<step>1</step>\n");
    send_addresses();
    send_status(20, 12.5, 0.5, 4321, 1000, 2000);
    send_trickle("final", "<result>ok</result>\n");
    return ganto_finish(0);
}

void note_changes(const RUNTIME_STATUS& before) {
    const RUNTIME_STATUS& now = ganto_published_status();
    if (now.suspended != before.suspended) log_seen(now.suspended ? "suspended" : "resumed");
    if (now.net_suspended != before.net_suspended) {
        log_seen(now.net_suspended ? "network_suspended" : "network_resumed");
    }
    if (now.wss != before.wss || now.max_wss != before.max_wss) {
        char text[96];
        std::snprintf(text, sizeof text, "wss=%g max_wss=%g", now.wss.load(), now.max_wss.load());
        log_seen(text);
    }
    if (ganto_take_reread_request()) {
        (void)ganto_parse_init_data_file();
        char text[96];
        std::snprintf(text, sizeof text, "reread cpu_usage_limit=%g",
                      aid.global_prefs.cpu_usage_limit);
        log_seen(text);
    }
}

// Acts on the client's requests as the wrapper does.
int controls_mode() {
    for (;;) {
        RUNTIME_STATUS before = ganto_published_status();
        step();
        note_changes(before);
        if (ganto_published_status().abort_requested) {
            log_seen("abort");
            return ganto_finish(194);
        }
        if (ganto_published_status().quit_requested || ganto_published_status().heartbeat_lost) {
            log_seen(ganto_published_status().quit_requested ? "quit" : "heartbeat_lost");
            return ganto_temporary_exit(86400, nullptr, false);
        }
    }
}

// "finish:N", "temporary:DELAY[:REASON[:notice]]", "plain:N", "signal:N", "crash".
int exit_mode() {
    std::string a = arg();
    std::string kind = a.substr(0, a.find(':'));
    // "finish:3" gives kind "finish" and rest "3"; "crash" has no colon and gives an empty rest.
    std::string rest = a.find(':') == std::string::npos ? "" : a.substr(a.find(':') + 1);
    if (kind == "finish") return ganto_finish(std::atoi(rest.c_str()));
    if (kind == "plain") _exit(std::atoi(rest.c_str()));
    // If the signal does not end the process, control falls through to the return of 1 below.
    if (kind == "signal") raise(std::atoi(rest.c_str()));
    if (kind == "crash") raise(SIGSEGV);
    if (kind != "temporary") return 1;
    std::size_t colon = rest.find(':');
    int delay = std::atoi(rest.substr(0, colon).c_str());
    if (colon == std::string::npos) return ganto_temporary_exit(delay, nullptr, false);
    std::string reason = rest.substr(colon + 1);
    // "temporary:60:busy:notice" gives delay 60 and reason "busy" with the notice flag set. The
    // suffix counts just when text precedes it: a reason of exactly ":notice" has 7 characters and
    // stays as it is.
    bool notice = reason.size() > 7 && reason.compare(reason.size() - 7, 7, ":notice") == 0;
    if (notice) reason.resize(reason.size() - 7);
    return ganto_temporary_exit(delay, reason.c_str(), notice);
}

[[noreturn]] void hang_mode() {
    for (;;) step();
}

// True on the first run in the slot, which leaves a mark for the next.
bool first_run() {
    if (ganto_file_exists("child_first_run_done")) return false;
    FILE* f = std::fopen("child_first_run_done", "w");
    if (f) std::fclose(f);
    return true;
}

// A temporary exit on the first run, a finish on the next.
int restart_mode() {
    if (first_run()) return ganto_temporary_exit(86400, "try later", true);
    return ganto_finish(0);
}

// Each run reports one checkpoint (a new checkpoint time); the first then
// waits to be killed, the next finishes.
int checkpoint_mode() {
    bool first = first_run();
    send_status(5, first ? 0 : 20, 0.2, 0, 0, 0);
    send_status(10, first ? 20 : 40, 0.6, 0, 0, 0);
    if (first) hang_mode();
    send_status(12, 40, 1, 0, 0, 0);
    return ganto_finish(0);
}

// Reports a machine process that then ends, and goes on for two seconds
// before it finishes, as the wrapper cleans up after its machine stopped.
int machine_stops_mode() {
    pid_t machine = fork();
    if (machine == 0) _exit(0);
    send_status(1, 0, 1, machine, 0, 0);
    (void)waitpid(machine, nullptr, 0);
    for (int i = 0; i < 20; ++i) step();
    return ganto_finish(0);
}

int upload_mode() {
    std::string name = "result.dat";
    if (ganto_upload_file(name) != 0) return 1;
    step_until([&] { return ganto_upload_status(name) != ERR_NOT_FOUND; });
    log_seen("upload_status=" + std::to_string(ganto_upload_status(name)));
    return ganto_finish(0);
}

// Interrupts the emulator N times, then acts on requests (once) or hangs.
int interrupt_mode() {
    int count = std::atoi(arg().c_str());
    for (int i = 0; i < count; ++i) {
        // The emulator has to be the direct parent.
        kill(getppid(), SIGINT);
        // Equal signals that are still pending merge into one, so the steps between give the
        // parent time to notice each.
        for (int k = 0; k < 3; ++k) step();
    }
    // After two or more interrupts the job ignores requests and has to be ended from outside.
    if (count >= 2) hang_mode();
    return controls_mode();
}

int run_child(const std::string& mode) {
    if (const char* speed = std::getenv(CLIENT_EMU_CHILD_SPEED_ENV))
        tick_seconds = 0.1 / std::atof(speed);
    if (start_runtime() != 0) return 2;
    if (mode == "report") return report_mode();
    if (mode == "controls") return controls_mode();
    if (mode == "exit") return exit_mode();
    if (mode == "restart") return restart_mode();
    if (mode == "checkpoint") return checkpoint_mode();
    if (mode == "machine_stops") return machine_stops_mode();
    if (mode == "upload") return upload_mode();
    if (mode == "interrupt") return interrupt_mode();
    if (mode == "hang") hang_mode();
    return 3;
}

class CLIENT_EMU_CHILD_ENVIRONMENT : public ::testing::Environment {
public:
    void SetUp() override {
        const char* mode = std::getenv(CLIENT_EMU_CHILD_ENV);
        // An empty mode counts as unset, and the tests run as usual. _exit passes over the tests,
        // their report and the static destructors, so the job's result is the exit status.
        if (mode && *mode) _exit(run_child(mode));
    }
};

// Registered during static initialisation, before main runs the tests. gtest owns the object and
// deletes it, so this pointer must not be used for that.
[[maybe_unused]] ::testing::Environment* const child_environment =
    ::testing::AddGlobalTestEnvironment(new CLIENT_EMU_CHILD_ENVIRONMENT);

}  // namespace

std::string client_emu_child_program() {
    char path[4096];
    // readlink does not add a terminating NUL: at most 4095 bytes are read, which leaves room for
    // the one set below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}
