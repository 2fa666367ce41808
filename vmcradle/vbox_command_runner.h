// The seam through which VBOX_VM runs VBoxManage command lines.
// The shell runner is the product's; tests substitute their own.
#ifndef VMCRADLE_VBOX_COMMAND_RUNNER_H
#define VMCRADLE_VBOX_COMMAND_RUNNER_H

#include <string>

class VBOX_COMMAND_RUNNER {
public:
    virtual ~VBOX_COMMAND_RUNNER() = default;

    // Runs `command_line` (complete, program name included) and fills
    // `output` with everything it wrote to standard output and standard
    // error. Returns 0 once the command has ended, whatever its exit status,
    // or -108 when it could not be started (errno tells why).
    [[nodiscard]] virtual int run(const std::string& command_line, std::string& output) = 0;
};

// Runs the command line through /bin/sh with popen, standard error joined
// to standard output with " 2>&1".
class SHELL_COMMAND_RUNNER : public VBOX_COMMAND_RUNNER {
public:
    [[nodiscard]] int run(const std::string& command_line, std::string& output) override;
};

// The process-wide shell runner every VBOX_VM starts with.
VBOX_COMMAND_RUNNER& shell_command_runner();

#endif
