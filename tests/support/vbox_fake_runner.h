// A VBoxManage runner for tests: records every command line it is given and
// answers canned outputs for exact command lines, without running anything.
#ifndef TESTS_SUPPORT_VBOX_FAKE_RUNNER_H
#define TESTS_SUPPORT_VBOX_FAKE_RUNNER_H

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vmcradle/vbox_command_runner.h"

// The command line the runner sees for VBoxManage arguments `args`.
inline std::string vbm_line(const std::string& args) { return "VBoxManage -q " + args; }

class VBOX_FAKE_RUNNER : public VBOX_COMMAND_RUNNER {
public:
    // Answers `output` for the exact `command_line`. Several answers for one
    // command line are given in turn; the last one then repeats until a new
    // answer for that command line is added.
    // A non-zero `exit_status` is the status the command ends with.
    void on(const std::string& command_line, const std::string& output, int exit_status = 0);
    // The command line cannot be started: run() gives -108 with errno EAGAIN.
    void fail_to_start(const std::string& command_line);
    // The next `times` runs of the command are still running at their time
    // limit: run() gives -182, before any canned answer or responder.
    void time_out(const std::string& command_line, int times = 1);
    // The output for command lines with no canned answer (empty at first).
    void set_default_output(const std::string& output) { default_output_ = output; }
    // Runs before each answer; may change files or canned answers "while the
    // command runs". A responder that returns true has set the output itself.
    void set_hook(std::function<void(const std::string& command_line)> hook) {
        hook_ = std::move(hook);
    }
    void set_responder(
        std::function<bool(const std::string& command_line, std::string& output)> r) {
        responder_ = std::move(r);
    }

    // Every command line run so far, in order.
    const std::vector<std::string>& commands() const { return commands_; }
    int count(const std::string& command_line) const;
    void clear_commands() { commands_.clear(); }

    // The time limits the commands were given, in order.
    const std::vector<unsigned int>& timeouts() const { return timeouts_; }

    int run(const std::string& command_line, unsigned int timeout, std::string& output,
            int& exit_status) override;

private:
    struct ANSWER {
        std::string output;
        int result = 0;  // of run(): 0, -108 or -182
        int exit_status = 0;
        bool used = false;
    };
    void add(const std::string& command_line, const ANSWER& answer);
    std::map<std::string, std::deque<ANSWER>> answers_;
    std::string default_output_;
    std::function<void(const std::string&)> hook_;
    std::function<bool(const std::string&, std::string&)> responder_;
    std::vector<std::string> commands_;
    std::vector<unsigned int> timeouts_;
    std::map<std::string, int> timeouts_left_;
};

#endif
