// Running the client emulator as a child process of a test.
#include "tests/support/client_emu_run.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/filesys_handles.h"
#include "lib/time_util.h"

extern char** environ;

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reads both pipes to their end, or until `deadline`.
bool collect(int out_fd, int err_fd, CLIENT_EMU_RESULT& result, double deadline) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        double left = deadline - dtime();
        if (left <= 0) return false;
        int ready = retry_on_eintr([&] { return poll(fds, 2, static_cast<int>(left * 1000) + 1); });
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

CLIENT_EMU_RESULT run_client_emu(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, const std::string& input,
                                 double limit) {
    CLIENT_EMU_RESULT result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = merged_environment(env);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    SCOPED_FD in_write(in[1]), out_read(out[0]), err_read(err[0]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) return result;
    signal(SIGPIPE, SIG_IGN);
    (void)!write(in_write.get(), input.data(), input.size());
    in_write.reset();
    bool complete = collect(out_read.get(), err_read.get(), result, dtime() + limit);
    if (!complete) kill(pid, SIGKILL);
    int status = 0;
    (void)retry_on_eintr([&] { return waitpid(pid, &status, 0); });
    if (complete && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::vector<std::string> client_emu_channels(const JSON_VALUE& run) {
    std::vector<std::string> channels;
    const JSON_VALUE& messages = run["messages"];
    for (std::size_t i = 0; i < messages.size(); ++i) channels.push_back(messages[i]["channel"].str());
    return channels;
}

bool client_emu_has_event(const JSON_VALUE& run, const std::string& text) {
    const JSON_VALUE& events = run["events"];
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]["text"].str().find(text) != std::string::npos) return true;
    }
    return false;
}
