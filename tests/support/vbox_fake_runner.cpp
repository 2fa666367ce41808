// Canned VBoxManage answers for tests.
#include "tests/support/vbox_fake_runner.h"

#include <algorithm>
#include <cerrno>

void VBOX_FAKE_RUNNER::on(const std::string& command_line, const std::string& output) {
    answers_[command_line].push_back(ANSWER{output, false});
}

void VBOX_FAKE_RUNNER::fail_to_start(const std::string& command_line) {
    answers_[command_line].push_back(ANSWER{"", true});
}

int VBOX_FAKE_RUNNER::count(const std::string& command_line) const {
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command_line));
}

int VBOX_FAKE_RUNNER::run(const std::string& command_line, std::string& output) {
    commands_.push_back(command_line);
    if (hook_) hook_(command_line);
    if (responder_ && responder_(command_line, output)) return 0;
    auto found = answers_.find(command_line);
    if (found == answers_.end() || found->second.empty()) {
        output += default_output_;
        return 0;
    }
    ANSWER answer = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    if (answer.start_fails) {
        errno = EAGAIN;
        return -108;
    }
    output += answer.output;
    return 0;
}
