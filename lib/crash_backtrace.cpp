// Backtrace of the crashing thread, symbolised with the system's programs.
// Runs inside a fatal-signal handler: no heap, no stdio, children started
// with vfork, and every answer awaited with a time limit so it cannot hang.
#include "lib/crash_backtrace.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/crash_text.h"
#include "lib/filesys_handles.h"

namespace {

constexpr int MAX_FRAMES = 128;
constexpr std::size_t LINE_SIZE = 1024;  // symbol lines keep at most 1023 characters
constexpr int ANSWER_TIMEOUT_MS = 10000;
const char* const DEMANGLER = "/usr/bin/c++filt";
const char* const RESOLVER = "/usr/bin/addr2line";

using LINE = CRASH_TEXT<LINE_SIZE - 1>;

// A symbol program that answers one line per line it is sent, over a socket
// that is both its standard input and output.
struct SYMBOL_TOOL {
    pid_t pid = -1;
    int fd = -1;
    bool alive() const { return fd >= 0; }
};

bool start_tool(const char* path, const char* const argv[], SYMBOL_TOOL& tool) {
    if (::access(path, X_OK) != 0) return false;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::dup2(ends[1], 0);
        ::dup2(ends[1], 1);
        if (null_fd >= 0) ::dup2(null_fd, 2);
        ::execv(path, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[1]);
    if (null_fd >= 0) ::close(null_fd);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    tool.pid = pid;
    tool.fd = ends[0];
    return true;
}

void stop_tool(SYMBOL_TOOL& tool) {
    if (tool.fd >= 0) ::close(tool.fd);
    tool.fd = -1;
    if (tool.pid > 0) {
        ::kill(tool.pid, SIGKILL);
        // Bounded: with SIGCHLD ignored a blocking wait would also wait for
        // every other child of the process.
        for (int i = 0; i < 100 && ::waitpid(tool.pid, nullptr, WNOHANG) == 0; ++i) {
            timespec pause{0, 10L * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    tool.pid = -1;
}

// Sends `question` and reads one line back (line feed removed). A tool that
// fails or takes too long is stopped and not asked again.
bool ask_tool(SYMBOL_TOOL& tool, const char* question, std::size_t len, LINE& answer) {
    answer.clear();
    if (!tool.alive()) return false;
    while (len > 0) {
        ssize_t n = retry_on_eintr([&] { return ::send(tool.fd, question, len, MSG_NOSIGNAL); });
        if (n <= 0) {
            stop_tool(tool);
            return false;
        }
        question += n;
        len -= static_cast<std::size_t>(n);
    }
    for (;;) {
        pollfd p{tool.fd, POLLIN, 0};
        if (retry_on_eintr([&] { return ::poll(&p, 1, ANSWER_TIMEOUT_MS); }) <= 0) break;
        char c = 0;
        if (retry_on_eintr([&] { return ::read(tool.fd, &c, 1); }) != 1) break;
        if (c == '\n') return true;
        answer.add_char(c);
    }
    stop_tool(tool);
    return false;
}

// Where the main program is loaded: its load bias and executable segments.
struct MAIN_IMAGE {
    unsigned long long bias = 0;
    unsigned long long start[8] = {};
    unsigned long long end[8] = {};
    int count = 0;
};

int find_main_image(dl_phdr_info* info, size_t, void* data) {
    auto* image = static_cast<MAIN_IMAGE*>(data);
    image->bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && image->count < 8; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        image->start[image->count] = info->dlpi_addr + ph.p_vaddr;
        image->end[image->count] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
        ++image->count;
    }
    return 1;  // the main program comes first; stop there
}

bool in_main_image(const MAIN_IMAGE& image, unsigned long long address) {
    for (int i = 0; i < image.count; ++i) {
        if (address >= image.start[i] && address < image.end[i]) return true;
    }
    return false;
}

// The loader's line for one frame ("path(symbol+0x1a) [0x...]"), read back
// through a pipe; "[0x...]" when the pipe cannot be used.
void system_symbol_line(void* frame, const int line_pipe[2], LINE& line) {
    line.clear();
    if (line_pipe[0] >= 0) {
        backtrace_symbols_fd(&frame, 1, line_pipe[1]);
        char chunk[512];
        bool line_done = false;
        ssize_t n;
        while ((n = retry_on_eintr([&] { return ::read(line_pipe[0], chunk, sizeof chunk); })) >
               0) {
            for (ssize_t i = 0; i < n && !line_done; ++i) {
                if (chunk[i] == '\n')
                    line_done = true;
                else
                    line.add_char(chunk[i]);
            }
        }
        if (line.size() > 0) return;
    }
    line.add("[").add_hex_alt(reinterpret_cast<unsigned long long>(frame), 0).add("]");
}

// Replaces the mangled symbol between "(" and "+" with the demangler's answer.
void demangle_symbol(LINE& line, SYMBOL_TOOL& demangler) {
    const char* text = line.data();
    const std::size_t len = line.size();
    std::size_t close = len;
    while (close > 0 && text[close - 1] != ')') --close;
    if (close == 0) return;
    std::size_t open = close - 1;
    while (open > 0 && text[open - 1] != '(') --open;
    if (open == 0) return;
    std::size_t symbol_end = open;
    while (symbol_end < close - 1 && text[symbol_end] != '+' && text[symbol_end] != '-')
        ++symbol_end;
    if (symbol_end == open) return;
    LINE question;
    question.add(text + open, symbol_end - open).add("\n");
    LINE answer;
    if (!ask_tool(demangler, question.data(), question.size(), answer) || answer.size() == 0)
        return;
    LINE rebuilt;
    rebuilt.add(text, open)
        .add(answer.data(), answer.size())
        .add(text + symbol_end, len - symbol_end);
    line = rebuilt;
}

// Appends "function at file:line" for a frame of the main program.
void resolve_address(LINE& line, SYMBOL_TOOL& resolver, unsigned long long file_address) {
    LINE question;
    question.add_hex_alt(file_address, 0).add("\n");
    LINE answer;
    if (!ask_tool(resolver, question.data(), question.size(), answer)) return;
    if (answer.size() >= 2 && answer.data()[0] == '?' && answer.data()[1] == '?') return;
    line.add(" ").add(answer.data(), answer.size());
}

void start_symbol_tools(SYMBOL_TOOL& demangler, SYMBOL_TOOL& resolver) {
    static const char* const demangler_argv[] = {DEMANGLER, "-s", "gnu-v3", "-n", nullptr};
    start_tool(DEMANGLER, demangler_argv, demangler);
    static char exe_path[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe_path, sizeof exe_path - 1);
    if (n <= 0) return;
    exe_path[n] = '\0';
    const char* const resolver_argv[] = {RESOLVER, "-f", "-C", "-p", "-e", exe_path, nullptr};
    start_tool(RESOLVER, resolver_argv, resolver);
}

}  // namespace

void crash_write_backtrace(int fd, const ucontext_t* context) {
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    if (count <= 0) return;
    const unsigned long long fault_address =
        context ? static_cast<unsigned long long>(context->uc_mcontext.gregs[REG_RIP]) : 0;

    MAIN_IMAGE image;
    dl_iterate_phdr(find_main_image, &image);
    SYMBOL_TOOL demangler, resolver;
    start_symbol_tools(demangler, resolver);
    int line_pipe[2] = {-1, -1};
    if (::pipe2(line_pipe, O_CLOEXEC | O_NONBLOCK) != 0) line_pipe[0] = line_pipe[1] = -1;

    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<unsigned long long>(frames[i]);
        LINE line;
        system_symbol_line(frames[i], line_pipe, line);
        if (demangler.alive()) demangle_symbol(line, demangler);
        // A return address lies after its call; step back into the call.
        const unsigned long long lookup = address == fault_address ? address : address - 1;
        if (resolver.alive() && in_main_image(image, lookup)) {
            resolve_address(line, resolver, lookup - image.bias);
        }
        line.flush_to(fd);
        crash_write_str(fd, "\n");
    }
    stop_tool(demangler);
    stop_tool(resolver);
    if (line_pipe[0] >= 0) {
        ::close(line_pipe[0]);
        ::close(line_pipe[1]);
    }
}
