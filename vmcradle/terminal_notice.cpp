// The kept terminal of the person who started the wrapper.
#include "vmcradle/terminal_notice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Closed on exec, so that no VBoxManage or machine process holds it.
struct KEPT_TERMINAL {
    int fd = -1;
    ~KEPT_TERMINAL() {
        if (fd >= 0) close(fd);
    }
};

KEPT_TERMINAL& kept_terminal() {
    static KEPT_TERMINAL terminal;
    return terminal;
}

}  // namespace

void keep_terminal_for_notices() {
    KEPT_TERMINAL& terminal = kept_terminal();
    if (terminal.fd >= 0 || !isatty(STDERR_FILENO)) return;
    terminal.fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void notify_terminal(const char* text) {
    int fd = kept_terminal().fd;
    if (fd < 0) return;
    std::string line = std::string("vmcradle: ") + text + "\n";
    // One write, so that the line is not torn; a notice that cannot be
    // shown changes nothing else.
    (void)!write(fd, line.data(), line.size());
}
