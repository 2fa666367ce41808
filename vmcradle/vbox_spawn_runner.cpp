// The product's command runner: the command line's words run as a program
// without a shell, in a process group of its own, standard error joined to
// standard output, read until the program has ended or the time limit has
// passed; at the limit the whole group is killed and reaped.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/child_process.h"
#include "lib/filesys_handles.h"
#include "vmcradle/vbox_command_runner.h"
#include "vmcradle/vbox_command_words.h"

extern char** environ;

const char TEST_COMMAND_TIMEOUT_VARIABLE[] = "VMCRADLE_TEST_COMMAND_TIMEOUT";

namespace {

using STEADY = std::chrono::steady_clock;

char ENGLISH_MESSAGES[] = "LC_ALL=C";

// The argument vector and the environment of the child, built before it
// starts: the words of the line, and the wrapper's environment (its
// entries, not copies) with LC_ALL=C in place of LC_ALL and LANGUAGE.
struct CHILD_IMAGE {
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit CHILD_IMAGE(std::vector<std::string>& words) {
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        for (char** entry = environ; entry && *entry; ++entry) {
            if (std::strncmp(*entry, "LC_ALL=", 7) == 0) continue;
            if (std::strncmp(*entry, "LANGUAGE=", 9) == 0) continue;
            envp.push_back(*entry);
        }
        envp.push_back(ENGLISH_MESSAGES);
        envp.push_back(nullptr);
    }
};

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

// The exit status the shell gives a program that failed to start with
// `error`; 0 when it could not be started at all (no process to be had).
int status_of_start_failure(int error) {
    switch (error) {
        case EAGAIN:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return 0;
        case ENOENT:
        case ENOTDIR:
            return PROGRAM_NOT_FOUND;
        default:
            return PROGRAM_NOT_EXECUTABLE;
    }
}

}  // namespace

int SPAWN_COMMAND_RUNNER::run(const std::string& command_line, unsigned int timeout,
                              std::string& output, int& exit_status) {
    exit_status = 0;
    std::vector<std::string> words;
    if (!split_command_words(command_line, words) || words.empty()) {
        errno = EINVAL;
        return ERR_FOPEN;
    }
    std::string program;
    exit_status = find_program(words[0], std::getenv("PATH"), program);
    if (exit_status != 0) return 0;
    const unsigned int limit = effective_timeout(timeout);
    CHILD_IMAGE image(words);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return ERR_FOPEN;
    SCOPED_FD read_end(ends[0]);
    SCOPED_FD write_end(ends[1]);
    CHILD_PROCESS child;
    const int error =
        child.start(program.c_str(), image.argv.data(), image.envp.data(), write_end.get());
    if (error != 0) {
        exit_status = status_of_start_failure(error);
        errno = error;
        return exit_status != 0 ? 0 : ERR_FOPEN;
    }
    write_end.reset();
    const STEADY::time_point deadline = STEADY::now() + std::chrono::seconds(limit);
    if (!child.collect_output(read_end.get(), limit != 0, deadline, output,
                              VBOX_ANSWER_LIMIT + 1)) {
        child.kill_group();
        child.wait();
        return ERR_TIMEOUT;
    }
    exit_status = child.exit_status();
    return 0;
}

VBOX_COMMAND_RUNNER& spawn_command_runner() {
    static SPAWN_COMMAND_RUNNER runner;
    return runner;
}
