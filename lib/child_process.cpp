// Running a program as a child without a shell.
#include "lib/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

const char SHELL_PATH[] = "/bin/sh";

// How often the child is looked at meanwhile: whether its output pipe needs
// emptying, or (where the kernel does not tell) whether it has ended. Where
// it does not tell, the first looks come sooner, since most children end
// in milliseconds.
constexpr int LOOK_INTERVAL_MS = 100;
constexpr int FIRST_LOOK_MS = 1;

// The output pipe's size: more than any usual output (a machine's
// information is a few kilobytes), small enough to be a modest part of the
// pipe pages an unprivileged user may hold.
constexpr int LARGE_PIPE_BYTES = 256 << 10;

// The search path of a shell whose PATH is unset.
const char DEFAULT_SEARCH_PATH[] = "/usr/bin:/bin";

bool is_executable_file(const std::string& path, bool& exists) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    exists = true;
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A descriptor that becomes readable when `pid` ends, or -1.
int open_end_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Takes what the pipe holds now (its read end does not block), keeping
// `output` at `keep_bytes` at most and dropping the rest; false once it is
// at its end.
bool take_available(int fd, std::string& output, std::size_t keep_bytes) {
    char buffer[16384];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return read(fd, buffer, sizeof(buffer)); });
        if (n <= 0) return n < 0 && errno == EAGAIN;
        const std::size_t room = keep_bytes > output.size() ? keep_bytes - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
}

// Milliseconds to wait for at most `wanted` before the deadline; false when
// the deadline has passed.
bool wait_before(bool limited, CHILD_PROCESS::STEADY::time_point deadline, int wanted,
                 int& wait_ms) {
    wait_ms = wanted;
    if (!limited) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      CHILD_PROCESS::STEADY::now())
                    .count();
    if (left <= 0) return false;
    if (left < wait_ms) wait_ms = static_cast<int>(left);
    return true;
}

int spawn_posix(pid_t& pid, const char* path, char* const argv[], char* const envp[], int output_fd,
                int input_fd, int error_fd, const CHILD_SETUP& setup) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    short flags = POSIX_SPAWN_SETPGROUP;
    int error = 0;
    if (setup.directory) {
        error = posix_spawn_file_actions_addchdir_np(&actions, setup.directory);
    }
    if (error == 0 && input_fd >= 0) {
        error = posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    }
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    if (error == 0 && setup.default_signals) {
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        error = posix_spawnattr_setsigdefault(&attributes, &all);
        if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (error == 0) error = posix_spawnattr_setflags(&attributes, flags);
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
    if (error == 0) error = posix_spawn(&pid, path, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Every signal caught (or, with `all`, every signal) back at its default
// disposition, as a started program has them.
void reset_signal_actions(bool all) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) != 0) continue;
        if (all || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
            (void)sigaction(number, &default_action, nullptr);
        }
    }
}

// The child's part of a start by fork, async-signal-safe steps only, in the
// order posix_spawn takes them; the errno of the step that failed. A child
// whose parent is gone before the death signal was set up ends unstarted.
int set_up_and_exec(pid_t parent, const char* path, char* const argv[], char* const envp[],
                    int output_fd, int input_fd, int error_fd, const CHILD_SETUP& setup,
                    const sigset_t& parent_mask) {
#ifdef __linux__
    if (prctl(PR_SET_PDEATHSIG, setup.parent_death_signal, 0, 0, 0) != 0) return errno;
#else
    return ENOSYS;
#endif
    if (getppid() != parent) return ESRCH;
    if (setpgid(0, 0) != 0) return errno;
    reset_signal_actions(setup.default_signals);
    if (setup.directory && chdir(setup.directory) != 0) return errno;
    if (input_fd >= 0 && dup2(input_fd, STDIN_FILENO) < 0) return errno;
    if (dup2(output_fd, STDOUT_FILENO) < 0 || dup2(error_fd, STDERR_FILENO) < 0) return errno;
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, setup.default_signals ? &none : &parent_mask, nullptr) != 0) {
        return errno;
    }
    execve(path, argv, envp);
    return errno;
}

// A start that posix_spawn cannot set up (the death signal), with its
// contract: the child leads a group of its own, and a failed exec is
// reported by its errno with no child left. The exec's errno comes back
// through a pipe the exec closes.
int fork_and_exec(pid_t& pid, const char* path, char* const argv[], char* const envp[],
                  int output_fd, int input_fd, int error_fd, const CHILD_SETUP& setup) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    SCOPED_FD report(ends[0]);
    SCOPED_FD report_write(ends[1]);
    // No handler of the parent's may run in the child before its exec.
    sigset_t all;
    sigset_t parent_mask;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, &parent_mask);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        int error = set_up_and_exec(parent, path, argv, envp, output_fd, input_fd, error_fd, setup,
                                    parent_mask);
        ssize_t written = write(ends[1], &error, sizeof error);
        (void)written;
        _exit(PROGRAM_NOT_FOUND);
    }
    const int fork_error = errno;
    (void)pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
    if (child < 0) return fork_error;
    report_write.reset();
    int error = 0;
    ssize_t n = retry_on_eintr([&] { return read(report.get(), &error, sizeof error); });
    if (n == static_cast<ssize_t>(sizeof error)) {
        (void)retry_on_eintr([&] { return waitpid(child, nullptr, 0); });
        return error;
    }
    pid = child;
    return 0;
}

int spawn(pid_t& pid, const char* path, char* const argv[], char* const envp[], int output_fd,
          int input_fd, const CHILD_SETUP& setup) {
    const int error_fd = setup.error_fd >= 0 ? setup.error_fd : output_fd;
    if (setup.parent_death_signal != 0) {
        return fork_and_exec(pid, path, argv, envp, output_fd, input_fd, error_fd, setup);
    }
    return spawn_posix(pid, path, argv, envp, output_fd, input_fd, error_fd, setup);
}

// A copy of `fd` above the standard descriptors when it is one of them,
// held in `copy`; false with errno when none can be made.
bool raise_above_standard(int& fd, SCOPED_FD& copy) {
    if (fd > STDERR_FILENO) return true;
    copy.reset(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!copy.valid()) return false;
    fd = copy.get();
    return true;
}

// What the shell runs for a file without a "#!" line: itself, with the
// file as its script and the same arguments after it.
int spawn_as_script(pid_t& pid, const char* path, char* const argv[], char* const envp[],
                    int output_fd, int input_fd, const CHILD_SETUP& setup) {
    std::vector<char*> script_argv = {const_cast<char*>(SHELL_PATH), const_cast<char*>(path)};
    for (char* const* arg = argv + 1; *arg; ++arg) script_argv.push_back(*arg);
    script_argv.push_back(nullptr);
    return spawn(pid, SHELL_PATH, script_argv.data(), envp, output_fd, input_fd, setup);
}

}  // namespace

int find_program(const std::string& name, const char* search_path, std::string& path) {
    bool exists = false;
    if (name.find('/') != std::string::npos) {
        path = name;
        if (is_executable_file(path, exists)) return 0;
        return exists ? PROGRAM_NOT_EXECUTABLE : PROGRAM_NOT_FOUND;
    }
    const std::string directories = search_path ? search_path : DEFAULT_SEARCH_PATH;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = directories.find(':', start);
        std::string directory =
            directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        path = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (is_executable_file(path, exists)) return 0;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    path.clear();
    return exists ? PROGRAM_NOT_EXECUTABLE : PROGRAM_NOT_FOUND;
}

CHILD_PROCESS::~CHILD_PROCESS() {
    if (reaped_) return;
    if (scope_ == KILL_SCOPE::LEADER) {
        kill_leader();
    } else {
        kill_group();
    }
    wait();
}

int CHILD_PROCESS::start(const char* path, char* const argv[], char* const envp[], int output_fd,
                         int input_fd) {
    return start(path, argv, envp, output_fd, input_fd, CHILD_SETUP());
}

int CHILD_PROCESS::start(const char* path, char* const argv[], char* const envp[], int output_fd,
                         int input_fd, const CHILD_SETUP& setup) {
    // Kept clear of the standard descriptors, which they are copied onto.
    SCOPED_FD raised_output;
    SCOPED_FD raised_input;
    SCOPED_FD raised_error;
    CHILD_SETUP raised = setup;
    if (!raise_above_standard(output_fd, raised_output)) return errno;
    if (input_fd >= 0 && !raise_above_standard(input_fd, raised_input)) return errno;
    if (raised.error_fd >= 0 && !raise_above_standard(raised.error_fd, raised_error)) return errno;
    pid_t pid = -1;
    int error = spawn(pid, path, argv, envp, output_fd, input_fd, raised);
    if (error == ENOEXEC && setup.scripts_by_shell) {
        error = spawn_as_script(pid, path, argv, envp, output_fd, input_fd, raised);
    }
    if (error != 0) return error;
    pid_ = pid;
    status_ = 0;
    reaped_ = false;
    end_fd_.reset(told_of_end_ ? open_end_fd(pid) : -1);
    return 0;
}

bool CHILD_PROCESS::collect_output(int fd, bool limited, STEADY::time_point deadline,
                                   std::string& output, std::size_t keep_bytes) {
    (void)fcntl(fd, F_SETPIPE_SZ, LARGE_PIPE_BYTES);
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
    const bool told = end_fd_.valid();
    bool open = true;
    for (int look_ms = told ? LOOK_INTERVAL_MS : FIRST_LOOK_MS;;
         look_ms = std::min(2 * look_ms, LOOK_INTERVAL_MS)) {
        int wait_ms = 0;
        if (!wait_before(limited, deadline, look_ms, wait_ms)) return false;
        pollfd end{end_fd_.get(), POLLIN, 0};
        int ready = retry_on_eintr([&] { return poll(&end, told ? 1 : 0, wait_ms); });
        if (ready < 0) return false;
        if ((ready > 0 || !told) && ended()) break;
        if (open) open = take_available(fd, output, keep_bytes);
    }
    if (open) (void)take_available(fd, output, keep_bytes);
    return true;
}

bool CHILD_PROCESS::ended() {
    if (reaped_) return true;
    pid_t r = retry_on_eintr([&] { return waitpid(pid_, &status_, WNOHANG); });
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

void CHILD_PROCESS::kill_group() const {
    if (!reaped_) (void)kill(-pid_, SIGKILL);
}

void CHILD_PROCESS::kill_leader() const { send_signal(SIGKILL); }

void CHILD_PROCESS::send_signal(int signal) const {
    if (!reaped_) (void)kill(pid_, signal);
}

void CHILD_PROCESS::wait() {
    if (reaped_) return;
    (void)retry_on_eintr([&] { return waitpid(pid_, &status_, 0); });
    reaped_ = true;
}

int CHILD_PROCESS::exit_status() const {
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return status_;
}

int CHILD_PROCESS::end_signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
