// A supervised job in a private slot, on the fake clock and a fake VBoxManage.
#include "tests/support/supervisor_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/app_ipc.h"
#include "api/ganto_api.h"
#include "api/job_runtime.h"
#include "api/runtime_start.h"
#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/diagnostics.h"
#include "lib/md5.h"
#include "tests/support/result_code_text.h"
#include "vmcradle/job_exit.h"
#include "vmcradle/poll_schedule.h"
#include "vmcradle/supervisor.h"
#include "vmcradle/triggers.h"

namespace {

constexpr char PREFIX[] = "VBoxManage -q ";
constexpr char RESULT_NAME[] = "job_result_1";
std::string not_found(const std::string& name) {
    return "VBoxManage: error: Could not find a registered machine named '" + name +
           "'\n"
           "VBoxManage: error: Details: code " +
           named_code(VBOX_E_OBJECT_NOT_FOUND) +
           ", component "
           "VirtualBoxWrap, interface IVirtualBox, callee nsISupports\n";
}

// Kept at file level because the exit hook is a plain function with no object to write into. The
// constructor resets both, and a status of -1 means that no exit was recorded.
int recorded_exits = 0;
int recorded_status = -1;

void record_exit(int status) {
    ++recorded_exits;
    recorded_status = status;
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A process that stands for the machine's: it ends with the status byte it
// reads from its standard input.
CHILD_SPEC stand_in_spec() {
    CHILD_SPEC spec;
    spec.body = [] {
        unsigned char code = 0;
        ssize_t n = retry_on_eintr([&] { return read(STDIN_FILENO, &code, 1); });
        return n == 1 ? code : 0;
    };
    return spec;
}

// How long the stand-in may take to end once told to.
constexpr double STAND_IN_END_LIMIT = 10;

}  // namespace

SUPERVISOR_HARNESS::SUPERVISOR_HARNESS() {
    ganto_runtime::reset_runtime_state();
    recorded_exits = 0;
    recorded_status = -1;
    ganto_set_exit_function(record_exit);
    if (!diagnostics_is_initialized()) (void)diagnostics_init(0, "stdout", "stderr");
    reset_job_exit();
    reset_trigger_state();
    ganto_set_job_elapsed_time(0);
    trickle_period = 0;
    if (const char* home = getenv("VBOX_USER_HOME")) old_vbox_home_ = home;

    client_ = std::make_unique<RUNTIME_TEST_CLIENT>();
    scoped_clock_ = std::make_unique<SCOPED_CLOCK>(clock);
    start_time_ = clock.now();
    clock.set_sleep_hook([this](double seconds) { after_sleep(seconds); });
    if (!machine_.start(stand_in_spec())) std::abort();
    model.pid = machine_.pid();
    model.name = job_vm_name();
    model.registered = true;
    runner.set_responder(
        [this](const std::string& line, std::string& output) { return answer(line, output); });
    vm.set_command_runner(runner);
    write("vm_image.vdi", "disk");
    write_init_data();
}

SUPERVISOR_HARNESS::~SUPERVISOR_HARNESS() {
    // Unless the supervisor collected it already, it is still ours to end.
    machine_.stop();
    clock.set_sleep_hook(nullptr);
    scoped_clock_.reset();
    ganto_runtime::reset_runtime_state();
    app_client_shm = nullptr;
    ganto_set_exit_function(nullptr);
    reset_job_exit();
    reset_trigger_state();
    ganto_set_job_elapsed_time(0);
    trickle_period = 0;
    if (old_vbox_home_) {
        setenv("VBOX_USER_HOME", old_vbox_home_->c_str(), 1);
    } else {
        unsetenv("VBOX_USER_HOME");
    }
}

void SUPERVISOR_HARNESS::write_job(const std::string& elements) const {
    write("vbox_job.xml", "<vbox_job>\n" + elements + "\n</vbox_job>\n");
}

void SUPERVISOR_HARNESS::write_init_data(const std::string& extra) const {
    write("init_data.xml", runtime_init_data("<client_pid>" + std::to_string(getpid()) +
                                             "</client_pid>\n<result_name>" + RESULT_NAME +
                                             "</result_name>\n<slot>3</slot>\n"
                                             "<checkpoint_period>60</checkpoint_period>\n"
                                             "<major_version>7</major_version>\n"
                                             "<minor_version>4</minor_version>\n" +
                                             extra));
}

void SUPERVISOR_HARNESS::write(const std::string& name, const std::string& content) const {
    // A relative name lands in the slot, while an absolute one replaces the slot path, as the path
    // operator / defines it.
    std::filesystem::path path = std::filesystem::path(slot()) / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void SUPERVISOR_HARNESS::append(const std::string& name, const std::string& content) const {
    std::filesystem::path path = std::filesystem::path(slot()) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::optional<std::string> SUPERVISOR_HARNESS::read(const std::string& name) const {
    return slot_.read_if_present(name);
}

bool SUPERVISOR_HARNESS::exists(const std::string& name) const { return slot_.exists(name); }

std::string SUPERVISOR_HARNESS::job_vm_name() {
    // Gives "ganto_" and the first 16 characters of the digest text, 22 in all. It hangs on
    // RESULT_NAME, which write_init_data() also hands to the runtime, so the two stay in step.
    return "ganto_" + md5_string(std::string(RESULT_NAME)).substr(0, 16);
}

int SUPERVISOR_HARNESS::run(const VMCRADLE_ARGS& args) {
    int rc = ganto_runtime::runtime_general_init(runtime_wrapper_options());
    EXPECT_EQ(0, rc) << "runtime start-up";
    testing::internal::CaptureStderr();
    if (poll_every_second) setenv(POLL_EVERY_SECOND_VARIABLE, "1", 1);
    int status = supervise_job(config, vm, args);
    unsetenv(POLL_EVERY_SECOND_VARIABLE);
    log_ = testing::internal::GetCapturedStderr();
    return status;
}

void SUPERVISOR_HARNESS::at_elapsed(double elapsed, std::function<void()> action) {
    actions_.push_back(ACTION{elapsed, std::move(action), false});
}

void SUPERVISOR_HARNESS::send_control(const std::string& msg) {
    MSG_CHANNEL& channel = client_->segment().ctl_in;
    EXPECT_TRUE(client_->send(channel, msg)) << msg;
}

void SUPERVISOR_HARNESS::send_heartbeat(const std::string& msg) {
    MSG_CHANNEL& channel = client_->segment().heartbeat_in;
    EXPECT_TRUE(client_->send(channel, msg)) << msg;
}

std::vector<std::string> SUPERVISOR_HARNESS::commands() const {
    std::vector<std::string> args;
    for (const std::string& line : runner.commands()) {
        // sizeof counts the closing null, so 14 characters are cut: "VBoxManage -q list hostinfo "
        // becomes "list hostinfo ", with its trailing blank kept.
        args.push_back(starts_with(line, PREFIX) ? line.substr(sizeof(PREFIX) - 1) : line);
    }
    return args;
}

int SUPERVISOR_HARNESS::count_commands(const std::string& part) const {
    int n = 0;
    for (const std::string& args : commands()) n += contains(args, part) ? 1 : 0;
    return n;
}

int SUPERVISOR_HARNESS::exit_count() const { return recorded_exits; }
int SUPERVISOR_HARNESS::exit_status() const { return recorded_status; }

int SUPERVISOR_HARNESS::choose_checkpoint_offset_below(int limit) {
    // Tries one start second after another, drawing an offset at each, until one falls below the
    // limit. The search has no end of its own, so the limit must be one that a draw can get under.
    for (double t = clock.now();; t += 1) {
        clock.set_now(t);
        int offset = draw_checkpoint_offset();
        if (offset < limit) {
            // The time limit in after_sleep() counts from here, so the seconds skipped by the
            // search do not use it up.
            start_time_ = t;
            return offset;
        }
    }
}

void SUPERVISOR_HARNESS::change_machine_state(const std::string& state) {
    static const std::map<std::string, std::string> LOGGED_NAMES = {
        {"running", "Running"}, {"paused", "Paused"}, {"poweroff", "PoweredOff"},
        {"aborted", "Aborted"}, {"saved", "Saved"},   {"gurumeditation", "Stuck"},
    };
    model.state = state;
    std::string lines;
    if (state == "gurumeditation") {
        lines += "00:00:05.000000 !!         VCPU0: Guru Meditation 1155 (VINF_EM_TRIPLE_FAULT)\n";
    }
    auto name = LOGGED_NAMES.find(state);
    lines += "00:00:05.000001 Console: Machine state changed to '" +
             (name == LOGGED_NAMES.end() ? state : name->second) + "'\n";
    append(vm_log_path(), lines);
}

void SUPERVISOR_HARNESS::end_machine_process(int code) {
    ASSERT_TRUE(machine_.send(std::string(1, static_cast<char>(code))));
    // Ended, and left to be collected by the supervisor.
    ASSERT_TRUE(machine_.wait_ended(STAND_IN_END_LIMIT));
}

bool SUPERVISOR_HARNESS::status_report_waiting() const {
    return client_->segment().status_out.has_msg();
}

void SUPERVISOR_HARNESS::after_sleep(double seconds) {
    sleeps.emplace_back(seconds, ganto_job_elapsed_time());
    // The message the last tick sent, with the suspension that tick saw.
    if (std::optional<std::string> text = client_->take(client_->segment().status_out)) {
        statuses.push_back(
            STATUS_SEEN{ganto_job_elapsed_time(), ganto_published_status().suspended != 0, *text});
    }
    for (ACTION& action : actions_) {
        if (action.done || ganto_job_elapsed_time() < action.elapsed) continue;
        action.done = true;
        action.action();
    }
    for (tick_credit_ += seconds * 10; tick_credit_ >= 1 - 1e-9; tick_credit_ -= 1) {
        (void)timer_thread_tick();
    }
    if (on_sleep) on_sleep();
    if (clock.now() - start_time_ > max_seconds && !ganto_published_status().abort_requested) {
        ADD_FAILURE() << "the job did not end within " << max_seconds << " seconds";
        ganto_test_seam::publish(&RUNTIME_STATUS::abort_requested, 1);
    }
}

bool SUPERVISOR_HARNESS::answer(const std::string& command_line, std::string& output) {
    std::string args =
        starts_with(command_line, PREFIX) ? command_line.substr(sizeof(PREFIX) - 1) : command_line;
    if (on_command) on_command(args);
    for (const auto& failure : model.failures) {
        if (contains(args, failure.first)) {
            output = failure.second;
            return true;
        }
    }
    if (args == "--version ") {
        output = model.version + "\n";
    } else if (args == "list systemproperties") {
        output = "Default Guest Additions ISO:     /usr/share/virtualbox/VBoxGuestAdditions.iso\n";
    } else if (args == "list hostinfo ") {
        output = "Host Information:\n\nProcessor count: 4\n";
    } else if (!answer_machine(args, output)) {
        output.clear();
    }
    return true;
}

bool SUPERVISOR_HARNESS::answer_machine(const std::string& args, std::string& output) {
    const std::string quoted = "\"" + model.name + "\"";
    if (starts_with(args, "showvminfo " + quoted)) {
        if (!model.registered) {
            output = not_found(model.name);
        } else {
            output = "name=" + quoted + "\nVMState=\"" + model.state + "\"\n";
        }
        return true;
    }
    if (starts_with(args, "showhdinfo ")) {
        output = "VBoxManage: error: Could not find file\nVBoxManage: error: Details: code " +
                 named_code(VBOX_E_FILE_ERROR) + "\n";
        return true;
    }
    if (starts_with(args, "createvm ")) model.registered = true;
    if (starts_with(args, "unregistervm " + quoted)) model.registered = false;
    if (starts_with(args, "startvm " + quoted)) {
        model.state = model.state_after_start;
        write(vm_log_path(),
              "00:00:00.000000 Process ID: " + std::to_string(model.pid) + "\n" + model.log_extra);
    }
    const std::string control = "controlvm " + quoted + " ";
    if (args == control + "pause") model.state = "paused";
    if (args == control + "resume") model.state = "running";
    if (args == control + "poweroff") model.state = "poweroff";
    if (starts_with(args, "snapshot " + quoted)) return answer_snapshot(args, output);
    output.clear();
    return true;
}

bool SUPERVISOR_HARNESS::answer_snapshot(const std::string& args, std::string& output) {
    const std::string base = "snapshot \"" + model.name + "\" ";
    std::string action = args.substr(base.size());
    output.clear();
    if (starts_with(action, "take ")) {
        model.snapshots.emplace_back(action.substr(5), "uuid-" + std::to_string(model.next_uuid++));
    } else if (action == "list ") {
        if (model.snapshots.empty()) output = "This machine does not have any snapshots\n";
        for (std::size_t i = 0; i < model.snapshots.size(); ++i) {
            output += "   Name: " + model.snapshots[i].first +
                      " (UUID: " + model.snapshots[i].second + ")" +
                      (i + 1 == model.snapshots.size() ? " *" : "") + "\n";
        }
    } else if (starts_with(action, "delete \"")) {
        std::string uuid = action.substr(8, action.find('"', 8) - 8);
        for (auto it = model.snapshots.begin(); it != model.snapshots.end(); ++it) {
            if (it->second == uuid) {
                model.snapshots.erase(it);
                break;
            }
        }
    }
    return true;
}
