// Canned VBoxManage answers for tests.
#include "tests/support/vbox_fake_runner.h"

#include <algorithm>
#include <cerrno>

// Stands in for running VBoxManage: tests queue answers per exact command line, and run() records
// each command and picks its result. Pending timeouts come first, then the responder, then the
// queue, and last the default output. The last answer in a queue stays and repeats until a new one
// replaces it.
void VBOX_FAKE_RUNNER::add(const std::string& command_line, const ANSWER& answer) {
    std::deque<ANSWER>& queue = answers_[command_line];
    // A repeating last answer that has been given already makes way.
    if (queue.size() == 1 && queue.front().used) queue.clear();
    queue.push_back(answer);
}

void VBOX_FAKE_RUNNER::on(const std::string& command_line, const std::string& output,
                          int exit_status) {
    add(command_line, ANSWER{output, 0, exit_status, false});
}

void VBOX_FAKE_RUNNER::fail_to_start(const std::string& command_line) {
    add(command_line, ANSWER{"", ERR_FOPEN, 0, false});
}

void VBOX_FAKE_RUNNER::time_out(const std::string& command_line, int times) {
    // Calls add up: two calls with 1 and 2 make the next three runs time out.
    timeouts_left_[command_line] += times;
}

int VBOX_FAKE_RUNNER::count(const std::string& command_line) const {
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command_line));
}

int VBOX_FAKE_RUNNER::run(const std::string& command_line, unsigned int timeout,
                          std::string& output, int& exit_status) {
    commands_.push_back(command_line);
    timeouts_.push_back(timeout);
    exit_status = 0;
    // Runs before any lookup, so answers the hook adds already count for this command.
    if (hook_) hook_(command_line);
    auto hung = timeouts_left_.find(command_line);
    if (hung != timeouts_left_.end() && hung->second > 0) {
        --hung->second;
        return ERR_TIMEOUT;
    }
    if (responder_ && responder_(command_line, output)) return 0;
    auto found = answers_.find(command_line);
    if (found == answers_.end() || found->second.empty()) {
        output += default_output_;
        return 0;
    }
    found->second.front().used = true;
    // Copied because the entry may be popped on the next line.
    ANSWER answer = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    // Set as late as possible, so that nothing in between overwrites what the caller reads.
    if (answer.result == ERR_FOPEN) errno = EAGAIN;
    if (answer.result != 0) return answer.result;
    output += answer.output;
    exit_status = answer.exit_status;
    return 0;
}
