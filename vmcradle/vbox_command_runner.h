// The seam through which VBOX_VM runs VBoxManage command lines.
// The spawn runner is the product's; tests substitute their own.
#ifndef VMCRADLE_VBOX_COMMAND_RUNNER_H
#define VMCRADLE_VBOX_COMMAND_RUNNER_H

#include <cstddef>
#include <string>

#include "lib/child_process.h"
#include "lib/error_numbers.h"

// The most of one answer that is kept: a real one is a few KiB. A runner
// keeps at most one byte more (and reads and drops the rest), so that the
// caller can tell an answer that was cut.
constexpr std::size_t VBOX_ANSWER_LIMIT = 1 << 20;

class VBOX_COMMAND_RUNNER {
public:
    virtual ~VBOX_COMMAND_RUNNER() = default;

    // Runs `command_line` (complete, program name included) and fills
    // `output` with everything it wrote to standard output and standard
    // error, waiting at most `timeout` seconds (0: as long as it takes).
    // Returns 0 once the command has ended, with its exit status in
    // `exit_status` (the shell's: 128 plus the signal for a command killed
    // by one, PROGRAM_NOT_FOUND or PROGRAM_NOT_EXECUTABLE for a program
    // that could not be run); ERR_FOPEN when it could not be started; or
    // ERR_TIMEOUT when it was still running at the time limit and was
    // killed, with everything it had started, and reaped.
    [[nodiscard]] virtual int run(const std::string& command_line, unsigned int timeout,
                                  std::string& output, int& exit_status) = 0;
};

// Runs the command line without a shell: its words (split_command_words)
// are the argument vector, the first names the program, found on PATH as
// the shell finds it. The program runs in a process group of its own,
// standard error joined to standard output, with VirtualBox's messages in
// English (LC_ALL=C, no LANGUAGE) so that the texts the wrapper looks for
// are the ones it finds. A line that is not a plain command is not run:
// ERR_FOPEN with errno EINVAL.
class SPAWN_COMMAND_RUNNER : public VBOX_COMMAND_RUNNER {
public:
    [[nodiscard]] int run(const std::string& command_line, unsigned int timeout,
                          std::string& output, int& exit_status) override;
};

// The process-wide spawn runner every VBOX_VM starts with.
VBOX_COMMAND_RUNNER& spawn_command_runner();

// The environment variable with which end-to-end tests shorten every
// time limit that is not 0 to its value in seconds; never set in use.
extern const char TEST_COMMAND_TIMEOUT_VARIABLE[];

#endif
