// Runs a program, or a piece of the test in a forked copy of the test
// process, as a child with its standard streams captured and a time limit;
// the child is always waited for, and killed first when it outlives the
// limit.
#ifndef TESTS_SUPPORT_CHILD_RUN_H
#define TESTS_SUPPORT_CHILD_RUN_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/filesys_handles.h"

struct CHILD_SPEC {
    // The program and its arguments; a first word without '/' is looked up
    // on PATH. When empty, `body` runs in the forked child instead and its
    // result is the exit status.
    std::vector<std::string> argv;
    std::function<int()> body;
    // The whole environment ("NAME=value"); this process's when unset.
    std::optional<std::vector<std::string>> environment;
    std::string cwd;            // changed to before the child runs, when set
    std::string input;          // its standard input, closed after this
    bool merge_stderr = false;  // standard error into `out`, as 2>&1
    double time_limit = 60;     // seconds for its output to close and it to end
};

struct CHILD_RESULT {
    bool started = false;    // pipes and fork succeeded
    bool timed_out = false;  // still going at the time limit, and killed
    int wait_status = 0;     // as waitpid gave it
    pid_t pid = -1;          // the child's id, no longer in use once it was reaped
    // Reaped by someone else (the code under test) before finish(): no status.
    bool reaped_elsewhere = false;
    std::string out, err;

    bool exited() const;
    // The exit status; -1 when it did not exit by itself in time.
    int exit_code() const;
    // The signal that ended it; 0 when none did.
    int signal_number() const;
    // "exited with N", "killed by signal N", "timed out": for failure messages.
    std::string describe() const;
};

CHILD_RESULT run_child(const CHILD_SPEC& spec);

// As run_child, with a new pseudo-terminal as the child's standard input,
// output and error: `out` is everything written to the terminal (line ends
// as the terminal gives them, "\r\n"); `input` and `merge_stderr` do not
// apply. The terminal is read until its last holder closes it, and the
// child, which may close it a moment before it ends, is then waited for
// within the same limit.
CHILD_RESULT run_on_terminal(const CHILD_SPEC& spec);

// A child left running while the test goes on: its standard input a pipe
// that send() writes to, both output streams appended to a file. One that is
// let go unfinished is killed with its process group and reaped.
class BACKGROUND_CHILD {
public:
    BACKGROUND_CHILD() = default;
    ~BACKGROUND_CHILD() { stop(); }
    BACKGROUND_CHILD(const BACKGROUND_CHILD&) = delete;
    BACKGROUND_CHILD& operator=(const BACKGROUND_CHILD&) = delete;

    // Starts `spec` (its argv or body, environment and directory; `input`,
    // `merge_stderr` and `time_limit` do not apply: see send() and finish())
    // with its output appended to `output_file`; false when it could not be.
    // A child still running from before is stopped first.
    bool start(const CHILD_SPEC& spec, const std::string& output_file = "/dev/null");
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Writes `text` to its standard input; false when that is closed or gone.
    bool send(const std::string& text);
    void close_input() { input_.reset(); }
    // Waits at most `time_limit` seconds for its end without reaping it, so
    // that the code under test can; false while it still runs.
    bool wait_ended(double time_limit) const;
    // Closes its input and waits at most `time_limit` seconds for its end;
    // then it is killed (timed_out). `out` and `err` stay empty: the output
    // is in the file. Not started when nothing was running.
    CHILD_RESULT finish(double time_limit);
    // Closes its input, kills it with its group now and reaps it, unless
    // someone else reaped it already.
    void stop();

private:
    pid_t pid_ = -1;
    SCOPED_FD input_;
};

// The id of a child that has ended and been reaped, for a process that is
// gone; -1 when none could be started.
pid_t ended_child_pid();

// A wait status in words ("exited with N", "killed by signal N").
std::string describe_wait_status(int status);

// This process's environment with `extra` ("NAME=value") in place of the
// entries of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);

// `program` with `args`, this process's environment with `extra_env`, and
// `input`, under `time_limit` seconds.
CHILD_RESULT run_program(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env, const std::string& input,
                         double time_limit);

#endif
