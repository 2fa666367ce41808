// Child processes for tests: started, fed, read and reaped within a limit.
#include "tests/support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "lib/filesys_handles.h"
#include "tests/support/wait_until.h"

// Forks children whose streams are pipes, a file or a pseudo-terminal, and makes sure that each is
// reaped. The two blocking runners build the exec arguments before the fork, hand the pid to an
// owner object, read the output to its end and then wait, all under one deadline. Reading comes
// before waiting because a child with a full pipe cannot end. A background child keeps its pid and
// input pipe between calls and writes to a file, so nobody has to drain it. Children lead their
// own process group, which lets a kill reach what they started.
extern char** environ;

namespace {

using CLOCK = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged while
// they are in use. The closing null is what exec needs to find the end; an empty list gives just
// that null.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

using DEADLINE = CLOCK::time_point;

// Converted to whole milliseconds, so 0.5 gives 500 and anything finer is cut off. The steady
// clock keeps limits unaffected by changes of the system time.
DEADLINE deadline_after(double seconds) {
    return CLOCK::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

double seconds_until(DEADLINE deadline) {
    return std::chrono::duration<double>(deadline - CLOCK::now()).count();
}

// Polls for the end of `pid` until `deadline` and reaps it; false while it
// still runs. True with `status` untouched when it is not (or no longer) a
// child of this process.
bool wait_for_end(pid_t pid, DEADLINE deadline, int& status) {
    return wait_until(
        [&] { return retry_on_eintr([&] { return waitpid(pid, &status, WNOHANG); }) != 0; },
        seconds_until(deadline), 0.002);
}

// A child as waitid shows it without reaping it: not (or no longer) a child
// of this process once someone reaped it.
enum class CHILD_STATE { RUNNING, ENDED, NOT_OURS };

CHILD_STATE peek_child(pid_t pid) {
    siginfo_t info = {};
    if (retry_on_eintr([&] { return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT); }) !=
        0) {
        return CHILD_STATE::NOT_OURS;
    }
    return info.si_pid == pid ? CHILD_STATE::ENDED : CHILD_STATE::RUNNING;
}

// The whole process group goes: what the child started holds our pipes.
int kill_group_and_wait(pid_t pid) {
    // The process is signalled as well as its group, in case the group does not exist yet. `pid`
    // must be a positive, unreaped child: kill with -1 would address every process the user may
    // signal. SIGKILL cannot be caught, so the wait below needs no limit.
    int status = 0;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    (void)retry_on_eintr([&] { return waitpid(pid, &status, 0); });
    return status;
}

// The forked child; killed and reaped when it is let go unwaited.
class CHILD_PID {
public:
    explicit CHILD_PID(pid_t pid) : pid_(pid) {}
    // Acts on paths that leave without a wait, such as an exception while output is collected.
    ~CHILD_PID() {
        if (pid_ > 0) kill_and_wait();
    }
    // Two owners of one pid would both kill and reap it.
    CHILD_PID(const CHILD_PID&) = delete;
    CHILD_PID& operator=(const CHILD_PID&) = delete;

    bool wait_until(DEADLINE deadline, int& status) {
        if (!wait_for_end(pid_, deadline, status)) return false;
        // Once reaped, the number may be given to another process, so the destructor must no
        // longer signal it.
        pid_ = -1;
        return true;
    }
    int kill_and_wait() {
        int status = kill_group_and_wait(pid_);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

struct PIPE {
    SCOPED_FD read_end, write_end;
    bool open() {
        int ends[2];
        // Close-on-exec keeps these descriptors out of programs the child executes. A program
        // holding the write end of its own input would wait for an end of file that cannot come.
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
        return true;
    }
};

// The command line and environment of a child, made before the fork so
// that the child only has to pass them on.
struct EXEC_ARGS {
    explicit EXEC_ARGS(const CHILD_SPEC& spec)
        : argv_texts(spec.argv),
          env_texts(spec.environment.value_or(std::vector<std::string>())),
          argv(c_strings(argv_texts)),
          envp(c_strings(env_texts)),
          own_environment(spec.environment.has_value()) {}
    // A copy's argv and envp would still point into the strings of the object it was copied from.
    EXEC_ARGS(const EXEC_ARGS&) = delete;
    EXEC_ARGS& operator=(const EXEC_ARGS&) = delete;
    // Must stay declared before argv and envp: members are initialised in this order, and the
    // pointer lists are taken from these strings.
    std::vector<std::string> argv_texts, env_texts;
    std::vector<char*> argv, envp;
    // Tells an unset environment from one that is set but empty, since both leave env_texts empty.
    bool own_environment;
};

// The child's part after its streams are in place: the program, or the
// test's own body.
[[noreturn]] void exec_or_exit(const CHILD_SPEC& spec, EXEC_ARGS& args) {
    // Done before the exec, so a program given by a relative path with a slash is looked up from
    // the new directory. 126 marks a failure here and 127 one of the exec.
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    // A size of 1 is the closing null alone, that is, an empty argv.
    if (args.argv.size() <= 1) {
        const int status = spec.body();
        // _exit skips the flushing of stdio, and also the exit handlers and static destructors
        // inherited from the test process, which must not run twice.
        std::fflush(nullptr);
        _exit(status);
    }
    execvpe(args.argv[0], args.argv.data(), args.own_environment ? args.envp.data() : environ);
    _exit(127);
}

// Forks `spec` with its standard streams on `in`, `out` and `err`, in a
// process group of its own; the child's id, or -1. `parent_ends` are closed
// in the child: a body runs without the exec that would close them, and a
// body reading its input to the end must see the end.
pid_t fork_child(const CHILD_SPEC& spec, EXEC_ARGS& args, int in, int out, int err,
                 std::initializer_list<int> parent_ends) {
    // Buffered output would otherwise be written twice, once by the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) setpgid(pid, pid);  // also here, so that a kill right away reaches the group
        return pid;
    }
    setpgid(0, 0);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (int fd : parent_ends) {
        if (fd > STDERR_FILENO) close(fd);  // a pipe end may have got a standard stream's number
    }
    exec_or_exit(spec, args);
}

// Writes `text` to `fd`; a reader that has gone must not take the test down.
bool write_ignoring_sigpipe(int fd, const std::string& text) {
    // With the signal ignored, writing to a pipe without a reader fails with EPIPE instead of
    // ending the process. The setting holds for the whole process, so the previous one is put back
    // right after the write.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    ssize_t n = write(fd, text.data(), text.size());
    sigaction(SIGPIPE, &previous, nullptr);
    return n == static_cast<ssize_t>(text.size());
}

// Reads both streams to their end, or until `deadline`; false at the deadline.
bool collect(int out_fd, int err_fd, CHILD_RESULT& result, CLOCK::time_point deadline) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CLOCK::now());
        if (left.count() <= 0) return false;
        int ready =
            retry_on_eintr([&] { return poll(fds, 2, static_cast<int>(left.count()) + 1); });
        if (ready < 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = retry_on_eintr([&] { return read(fds[i].fd, buf, sizeof buf); });
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

// Reads `fd` until it ends (EIO for a terminal whose last holder closed it)
// or `deadline`; false at the deadline.
bool collect_one(int fd, std::string& sink, CLOCK::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CLOCK::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = retry_on_eintr([&] { return poll(&p, 1, static_cast<int>(left.count()) + 1); });
        if (ready < 0) return false;
        // Nothing arrived in time; the check at the top of the loop then ends it.
        if (ready == 0) continue;
        char buf[4096];
        ssize_t n = retry_on_eintr([&] { return read(fd, buf, sizeof buf); });
        if (n <= 0) return true;
        sink.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool CHILD_RESULT::exited() const {
    return started && !timed_out && !reaped_elsewhere && WIFEXITED(wait_status);
}

int CHILD_RESULT::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }

int CHILD_RESULT::signal_number() const {
    return started && !timed_out && !reaped_elsewhere && WIFSIGNALED(wait_status)
               ? WTERMSIG(wait_status)
               : 0;
}

std::string CHILD_RESULT::describe() const {
    if (!started) return "not started";
    if (timed_out) return "timed out";
    if (reaped_elsewhere) return "reaped elsewhere";
    return describe_wait_status(wait_status);
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

CHILD_RESULT run_child(const CHILD_SPEC& spec) {
    CHILD_RESULT result;
    PIPE in, out, err;
    if (!in.open() || !out.open() || !err.open()) return result;
    EXEC_ARGS args(spec);
    const DEADLINE deadline = deadline_after(spec.time_limit);
    pid_t pid = fork_child(spec, args, in.read_end.get(), out.write_end.get(),
                           spec.merge_stderr ? out.write_end.get() : err.write_end.get(),
                           {in.write_end.get(), out.read_end.get(), err.read_end.get()});
    if (pid < 0) return result;
    CHILD_PID child(pid);
    result.started = true;
    result.pid = pid;
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();
    (void)write_ignoring_sigpipe(in.write_end.get(), spec.input);
    in.write_end.reset();
    bool closed = collect(out.read_end.get(), err.read_end.get(), result, deadline);
    if (closed && child.wait_until(deadline, result.wait_status)) return result;
    result.timed_out = true;
    result.wait_status = child.kill_and_wait();
    return result;
}

CHILD_RESULT run_on_terminal(const CHILD_SPEC& spec) {
    CHILD_RESULT result;
    EXEC_ARGS args(spec);
    const DEADLINE deadline = deadline_after(spec.time_limit);
    std::fflush(nullptr);
    int master = -1;
    // forkpty makes the child a session and process group leader.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) exec_or_exit(spec, args);
    if (pid < 0) return result;
    SCOPED_FD terminal(master);
    CHILD_PID child(pid);
    result.started = true;
    result.pid = pid;
    bool closed = collect_one(terminal.get(), result.out, deadline);
    if (closed && child.wait_until(deadline, result.wait_status)) return result;
    result.timed_out = true;
    result.wait_status = child.kill_and_wait();
    return result;
}

bool BACKGROUND_CHILD::start(const CHILD_SPEC& spec, const std::string& output_file) {
    stop();
    PIPE in;
    SCOPED_FD out(retry_on_eintr([&] {
        return open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }));
    if (!out.valid() || !in.open()) return false;
    EXEC_ARGS args(spec);
    pid_ = fork_child(spec, args, in.read_end.get(), out.get(), out.get(), {in.write_end.get()});
    if (pid_ < 0) return false;
    input_ = std::move(in.write_end);
    return true;
}

bool BACKGROUND_CHILD::send(const std::string& text) {
    return input_.valid() && write_ignoring_sigpipe(input_.get(), text);
}

bool BACKGROUND_CHILD::wait_ended(double time_limit) const {
    if (!running()) return true;
    return wait_until([this] { return peek_child(pid_) != CHILD_STATE::RUNNING; }, time_limit,
                      0.002);
}

CHILD_RESULT BACKGROUND_CHILD::finish(double time_limit) {
    CHILD_RESULT result;
    close_input();
    if (!running()) return result;
    result.started = true;
    result.pid = pid_;
    if (peek_child(pid_) == CHILD_STATE::NOT_OURS) {
        result.reaped_elsewhere = true;
    } else if (!wait_for_end(pid_, deadline_after(time_limit), result.wait_status)) {
        result.timed_out = true;
        result.wait_status = kill_group_and_wait(pid_);
    }
    pid_ = -1;
    return result;
}

void BACKGROUND_CHILD::stop() {
    close_input();
    if (!running()) return;
    // One that was reaped elsewhere is no longer ours to signal: its id may
    // be another process's by now.
    if (peek_child(pid_) != CHILD_STATE::NOT_OURS) (void)kill_group_and_wait(pid_);
    pid_ = -1;
}

pid_t ended_child_pid() {
    CHILD_SPEC spec;
    spec.body = [] { return 0; };
    CHILD_RESULT ended = run_child(spec);
    return ended.exited() ? ended.pid : -1;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

CHILD_RESULT run_program(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env, const std::string& input,
                         double time_limit) {
    CHILD_SPEC spec;
    spec.argv = {program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.environment = environment_with(extra_env);
    spec.input = input;
    spec.time_limit = time_limit;
    return run_child(spec);
}
