// Child processes for tests: started, fed, read and reaped within a limit.
#include "tests/support/child_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/filesys_handles.h"

extern char** environ;

namespace {

using CLOCK = std::chrono::steady_clock;

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The forked child; killed and reaped when it is let go unwaited.
class CHILD_PID {
public:
    explicit CHILD_PID(pid_t pid) : pid_(pid) {}
    ~CHILD_PID() {
        if (pid_ > 0) kill_and_wait();
    }
    CHILD_PID(const CHILD_PID&) = delete;
    CHILD_PID& operator=(const CHILD_PID&) = delete;

    // Polls for its end until `deadline`; false while it still runs.
    bool wait_until(CLOCK::time_point deadline, int& status) {
        for (;;) {
            pid_t r = retry_on_eintr([&] { return waitpid(pid_, &status, WNOHANG); });
            if (r != 0) {
                pid_ = -1;
                return true;
            }
            if (CLOCK::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The whole process group goes: what the child started holds our pipes.
    int kill_and_wait() {
        int status = 0;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)retry_on_eintr([&] { return waitpid(pid_, &status, 0); });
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
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
        return true;
    }
};

[[noreturn]] void become_child(const CHILD_SPEC& spec, PIPE& in, PIPE& out, PIPE& err,
                               std::vector<char*>& argv, std::vector<char*>* envp) {
    setpgid(0, 0);
    dup2(in.read_end.get(), STDIN_FILENO);
    dup2(out.write_end.get(), STDOUT_FILENO);
    dup2(spec.merge_stderr ? out.write_end.get() : err.write_end.get(), STDERR_FILENO);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    if (argv.size() <= 1) {
        const int status = spec.body();
        std::fflush(nullptr);
        _exit(status);
    }
    execvpe(argv[0], argv.data(), envp ? envp->data() : environ);
    _exit(127);
}

// Reads both streams to their end, or until `deadline`; false at the deadline.
bool collect(int out_fd, int err_fd, CHILD_RESULT& result, CLOCK::time_point deadline) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CLOCK::now());
        if (left.count() <= 0) return false;
        int ready = retry_on_eintr([&] { return poll(fds, 2, static_cast<int>(left.count()) + 1); });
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

}  // namespace

bool CHILD_RESULT::exited() const { return started && !timed_out && WIFEXITED(wait_status); }

int CHILD_RESULT::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }

int CHILD_RESULT::signal_number() const {
    return started && !timed_out && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
}

std::string CHILD_RESULT::describe() const {
    if (!started) return "not started";
    if (timed_out) return "timed out";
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
    std::vector<std::string> argv_texts = spec.argv;
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<std::string> env_texts = spec.environment.value_or(std::vector<std::string>());
    std::vector<char*> envp = c_strings(env_texts);
    // Buffered output would otherwise be written twice, once by the child.
    std::fflush(nullptr);
    const auto deadline = CLOCK::now() + std::chrono::milliseconds(static_cast<long long>(spec.time_limit * 1000));
    pid_t pid = fork();
    if (pid == 0) become_child(spec, in, out, err, argv, spec.environment ? &envp : nullptr);
    if (pid < 0) return result;
    setpgid(pid, pid);  // also here, so that a kill right away reaches the group
    CHILD_PID child(pid);
    result.started = true;
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();
    // A child that stops reading must not take the test down.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    (void)!write(in.write_end.get(), spec.input.data(), spec.input.size());
    sigaction(SIGPIPE, &previous, nullptr);
    in.write_end.reset();
    bool closed = collect(out.read_end.get(), err.read_end.get(), result, deadline);
    if (closed && child.wait_until(deadline, result.wait_status)) return result;
    result.timed_out = true;
    result.wait_status = child.kill_and_wait();
    return result;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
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
