// Forked children for diagnostics tests, with their original standard error
// captured through a pipe.
#include "tests/support/diag_child.h"

#include <cerrno>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

DIAG_CHILD_RESULT diag_run_child(const std::string& dir, const std::function<int()>& body) {
    DIAG_CHILD_RESULT result;
    int err_pipe[2];
    if (pipe(err_pipe) != 0) {
        result.status = -1;
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[1]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(120);
        _exit(body());
    }
    close(err_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.original_stderr.append(buf, static_cast<std::size_t>(n));
    }
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = status;
    return result;
}

std::string diag_describe_status(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool diag_exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Under AddressSanitizer the fatal signals must reach the handlers under
// test rather than the sanitizer's own. ASAN_OPTIONS still overrides these.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_abort=0:handle_sigfpe=0";
}
