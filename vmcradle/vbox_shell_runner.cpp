// The product's command runner: the command line through the shell with
// popen, standard error joined to standard output.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "lib/filesys_handles.h"
#include "vmcradle/vbox_command_runner.h"

namespace {

struct PIPE_CLOSER {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};
using SCOPED_PIPE = std::unique_ptr<std::FILE, PIPE_CLOSER>;

}  // namespace

int SHELL_COMMAND_RUNNER::run(const std::string& command_line, std::string& output) {
    std::string shell_command = command_line + " 2>&1";
    // "e": the parent's end of the pipe is not inherited by later children.
    SCOPED_PIPE pipe(popen(shell_command.c_str(), "re"));
    if (!pipe) return -108;
    int fd = fileno(pipe.get());
    char buffer[4096];
    for (;;) {
        ssize_t n = retry_on_eintr([&] { return read(fd, buffer, sizeof(buffer)); });
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    return 0;
}

VBOX_COMMAND_RUNNER& shell_command_runner() {
    static SHELL_COMMAND_RUNNER runner;
    return runner;
}
