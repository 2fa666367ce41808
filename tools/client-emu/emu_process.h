// The job's process as the client runs it: started in the slot with its
// output appended to the slot's log files, watched without blocking, killed
// with SIGKILL. Also the stand-in client process named in the init data.
#ifndef TOOLS_CLIENT_EMU_EMU_PROCESS_H
#define TOOLS_CLIENT_EMU_EMU_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/child_process.h"

struct PROCESS_END {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;
};

class JOB_PROCESS {
public:
    JOB_PROCESS() = default;
    ~JOB_PROCESS() = default;  // a job still running is killed and reaped
    JOB_PROCESS(const JOB_PROCESS&) = delete;
    JOB_PROCESS& operator=(const JOB_PROCESS&) = delete;

    // Starts `program` with `args` in `slot`, in its own process group, with
    // standard input from /dev/null and standard output and error appended
    // to stdout.txt and stderr.txt. 0, or -1 with `error` (also when the
    // program could not be executed).
    [[nodiscard]] int start(const std::string& slot, const std::string& program,
                            const std::vector<std::string>& args, std::string& error);
    // True once the process has ended (and was reaped); `end` says how.
    [[nodiscard]] bool poll(PROCESS_END& end);
    void kill_now();
    pid_t pid() const { return running_ ? child_.pid() : -1; }

private:
    // Its own children (the machine's tools) are the job's to end.
    CHILD_PROCESS child_{false, KILL_SCOPE::LEADER};
    bool running_ = false;
};

// A process that only waits, standing in for the client in `client_pid`; it
// ends with stop(), or by itself once the emulator is gone.
class CLIENT_STANDIN {
public:
    CLIENT_STANDIN() = default;
    ~CLIENT_STANDIN() { stop(); }
    CLIENT_STANDIN(const CLIENT_STANDIN&) = delete;
    CLIENT_STANDIN& operator=(const CLIENT_STANDIN&) = delete;

    [[nodiscard]] int start();
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs `args` (the program found on PATH) with the emulator's environment
// and its output collected, killed after `seconds`. Its exit status; -1
// when it could not be started or ran out of time.
int run_with_limit(const std::vector<std::string>& args, double seconds, std::string& output);

// The program to run: `name` made absolute, or found on PATH when it has no
// '/'. Empty when it is not an executable file.
std::string find_program(const std::string& name);

#endif
