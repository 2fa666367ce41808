// Runs a piece of a test in a forked child process, for code that changes
// process-wide state (standard streams, signal handlers) or ends the process.
#ifndef TESTS_SUPPORT_DIAG_CHILD_H
#define TESTS_SUPPORT_DIAG_CHILD_H

#include <functional>
#include <string>

struct DIAG_CHILD_RESULT {
    int status = 0;              // raw wait status
    std::string original_stderr; // what the child wrote to the stderr it started with
};

// Forks; the child changes to `dir` (when not empty), runs `body` and exits
// with its result. Returns once the child has ended.
DIAG_CHILD_RESULT diag_run_child(const std::string& dir, const std::function<int()>& body);

// "exited with N", "killed by signal N": for failure messages.
std::string diag_describe_status(int status);
bool diag_exited_with(int status, int code);

#endif
