// Non-blocking reading of typed actions.
#include "tools/client-emu/emu_stdin.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "lib/filesys_handles.h"
#include "lib/time_util.h"

STDIN_COMMANDS::STDIN_COMMANDS(STDIN_MODE mode) {
    if (mode == STDIN_MODE::on) active_ = true;
    if (mode == STDIN_MODE::automatic) active_ = isatty(0) && tcgetpgrp(0) == getpgrp();
}

void STDIN_COMMANDS::wait(double seconds, std::vector<std::string>& lines) {
    if (!active_) {
        ganto_sleep(seconds);
        return;
    }
    struct pollfd fd = {0, POLLIN, 0};
    // The wait is in clock seconds, which a test may have sped up.
    const int milliseconds = static_cast<int>(seconds / test_time_scale() * 1000);
    int ready = retry_on_eintr([&] { return ::poll(&fd, 1, milliseconds); });
    if (ready <= 0) return;
    char buf[1024];
    ssize_t n = retry_on_eintr([&] { return read(0, buf, sizeof buf); });
    if (n <= 0) {
        // End of input (or an unreadable terminal): the script alone goes on.
        active_ = false;
        if (!partial_.empty()) lines.push_back(partial_);
        partial_.clear();
        return;
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = partial_.find('\n')) != std::string::npos) {
        lines.push_back(partial_.substr(0, newline));
        partial_.erase(0, newline + 1);
    }
    // A line no action could be this long: drop it rather than grow.
    if (partial_.size() > 4096) partial_.clear();
}
