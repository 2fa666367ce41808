// The product's command runner: the command line through /bin/sh -c in a
// process group of its own, standard error joined to standard output, read
// until the shell has ended or the time limit has passed; at the limit the
// whole group is killed and reaped.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/filesys_handles.h"
#include "vmcradle/vbox_command_runner.h"

extern char** environ;

const char TEST_COMMAND_TIMEOUT_VARIABLE[] = "VMCRADLE_TEST_COMMAND_TIMEOUT";

namespace {

using STEADY = std::chrono::steady_clock;

// How often a quiet command is looked at: whether the shell has ended
// although something it started still holds the output pipe open.
constexpr int LOOK_INTERVAL_MS = 100;

// Everything the child needs, built before fork: after fork the child may
// only call async-signal-safe functions.
struct CHILD_IMAGE {
    std::string command;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit CHILD_IMAGE(const std::string& command_line) : command(command_line + " 2>&1") {
        for (char** entry = environ; entry && *entry; ++entry) {
            if (std::strncmp(*entry, "LC_ALL=", 7) == 0) continue;
            if (std::strncmp(*entry, "LANGUAGE=", 9) == 0) continue;
            environment.emplace_back(*entry);
        }
        environment.emplace_back("LC_ALL=C");
        argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), &command[0], nullptr};
        for (std::string& entry : environment) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
    }
};

// The shell and its process group. Whatever way the run ends, the group is
// killed and the shell reaped unless it was reaped already.
class CHILD_GROUP {
public:
    explicit CHILD_GROUP(pid_t pid) : pid_(pid) {}
    ~CHILD_GROUP() {
        if (reaped_) return;
        kill_group();
        (void)wait_blocking();
    }
    CHILD_GROUP(const CHILD_GROUP&) = delete;
    CHILD_GROUP& operator=(const CHILD_GROUP&) = delete;

    // True once the shell has ended (without waiting for it).
    bool ended() {
        if (reaped_) return true;
        pid_t r = retry_on_eintr([&] { return waitpid(pid_, &status_, WNOHANG); });
        if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
        return reaped_;
    }
    void kill_group() const { (void)kill(-pid_, SIGKILL); }
    bool wait_blocking() {
        pid_t r = retry_on_eintr([&] { return waitpid(pid_, &status_, 0); });
        reaped_ = true;
        return r == pid_;
    }
    // The shell's exit status; 128 plus the signal that ended it.
    int exit_status() const {
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return status_;
    }

private:
    pid_t pid_;
    int status_ = 0;
    bool reaped_ = false;
};

[[noreturn]] void exec_child(const CHILD_IMAGE& image, int output_fd) {
    (void)setpgid(0, 0);
    if (dup2(output_fd, STDOUT_FILENO) < 0 || dup2(output_fd, STDERR_FILENO) < 0) _exit(127);
    execve("/bin/sh", image.argv.data(), image.envp.data());
    _exit(127);
}

// The time limit in force: the caller's, or the test setting's when one is
// given and the caller set a limit at all.
unsigned int effective_timeout(unsigned int timeout) {
    if (timeout == 0) return 0;
    const char* test_value = std::getenv(TEST_COMMAND_TIMEOUT_VARIABLE);
    if (!test_value) return timeout;
    char* end = nullptr;
    unsigned long value = std::strtoul(test_value, &end, 10);
    return (end != test_value && *end == '\0' && value > 0 && value <= timeout)
               ? static_cast<unsigned int>(value)
               : timeout;
}

// Appends one piece of what the pipe holds; false at end of file (or when
// nothing more can be read).
bool read_piece(int fd, std::string& output) {
    char buffer[4096];
    ssize_t n = retry_on_eintr([&] { return read(fd, buffer, sizeof(buffer)); });
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
}

// Reads until end of file or the shell's end; false when the deadline
// passed first.
bool read_until_end(int fd, CHILD_GROUP& child, bool limited, STEADY::time_point deadline,
                    std::string& output) {
    bool open = true;
    for (;;) {
        int wait_ms = LOOK_INTERVAL_MS;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              STEADY::now());
            if (left.count() <= 0) return false;
            if (left.count() < wait_ms) wait_ms = static_cast<int>(left.count());
        }
        if (open) {
            pollfd readable{fd, POLLIN, 0};
            int ready = poll(&readable, 1, wait_ms);
            if (ready > 0) open = read_piece(fd, output);
            // Output normally ends when the shell does; without more, the
            // shell itself says whether it is done.
            if (open && ready != 0) continue;
        } else {
            struct timespec pause {0, static_cast<long>(wait_ms) * 1000000L};
            (void)nanosleep(&pause, nullptr);
        }
        if (child.ended()) break;
    }
    // Something the shell started may keep the pipe open: take what is there.
    if (open && fcntl(fd, F_SETFL, O_NONBLOCK) == 0) {
        while (read_piece(fd, output)) {
        }
    }
    return true;
}

}  // namespace

int SHELL_COMMAND_RUNNER::run(const std::string& command_line, unsigned int timeout,
                              std::string& output, int& exit_status) {
    exit_status = 0;
    const unsigned int limit = effective_timeout(timeout);
    CHILD_IMAGE image(command_line);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return ERR_FOPEN;
    SCOPED_FD read_end(ends[0]);
    SCOPED_FD write_end(ends[1]);
    const pid_t pid = fork();
    if (pid < 0) return ERR_FOPEN;
    if (pid == 0) exec_child(image, write_end.get());
    // Both sides set the group, so that it exists whichever runs first.
    (void)setpgid(pid, pid);
    write_end.reset();
    CHILD_GROUP child(pid);
    const STEADY::time_point deadline = STEADY::now() + std::chrono::seconds(limit);
    if (!read_until_end(read_end.get(), child, limit != 0, deadline, output)) {
        child.kill_group();
        (void)child.wait_blocking();
        return ERR_TIMEOUT;
    }
    if (!child.ended()) (void)child.wait_blocking();
    exit_status = child.exit_status();
    return 0;
}

VBOX_COMMAND_RUNNER& shell_command_runner() {
    static SHELL_COMMAND_RUNNER runner;
    return runner;
}
