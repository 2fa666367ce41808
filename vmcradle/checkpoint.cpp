// Writing and reading the checkpoint file, and reading the guest's progress.
#include "vmcradle/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "lib/filesys.h"
#include "lib/filesys_handles.h"
#include "vmcradle/log_line.h"
#include "vmcradle/vbox.h"

namespace {

constexpr const char CHECKPOINT_TEMP_FILE[] = "vbox_checkpoint.txt.new";
// The progress file is read from this many bytes before its end.
constexpr off_t PROGRESS_TAIL_BYTES = 32;
// Above any time a job runs (about 31 years), below where seconds lose
// their fractions.
constexpr double MAX_CHECKPOINT_SECONDS = 1e9;
constexpr double MAX_PORT = 65535;

std::string checkpoint_text(double elapsed, double cpu, const VM_PORTS& ports) {
    const char* format = "%f %f %d %d\n";
    int length =
        snprintf(nullptr, 0, format, elapsed, cpu, ports.pf_host_port, ports.remote_desktop_port);
    if (length < 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    snprintf(&text[0], text.size(), format, elapsed, cpu, ports.pf_host_port,
             ports.remote_desktop_port);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The last piece of `tail` (pieces end after a line feed, the last one
// possibly without) that begins with a number; `value` keeps its value when
// none does.
void last_number_of_lines(const std::string& tail, double& value) {
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        end = end == std::string::npos ? tail.size() : end + 1;
        std::string line = tail.substr(start, end - start);
        double number;
        if (sscanf(line.c_str(), "%lf", &number) == 1 && !std::isnan(number)) value = number;
        start = end;
    }
}

// Opens the progress file without blocking on a pipe planted under its
// name and without following a link at any component of a name relative to
// the slot: the guest could point one at any host file.
SCOPED_FD open_progress_file(const std::string& name) {
    const int file_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (name.empty()) return SCOPED_FD();
    if (name[0] == '/') {
        return SCOPED_FD(retry_on_eintr([&] { return ::open(name.c_str(), file_flags); }));
    }
    SCOPED_FD dir(retry_on_eintr([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    std::string::size_type start = 0, slash;
    while (dir.valid() && (slash = name.find('/', start)) != std::string::npos) {
        std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        dir.reset(retry_on_eintr([&] { return ::openat(dir.get(), part.c_str(), dir_flags); }));
    }
    if (!dir.valid()) return SCOPED_FD();
    return SCOPED_FD(
        retry_on_eintr([&] { return ::openat(dir.get(), name.c_str() + start, file_flags); }));
}

bool within(double value, double highest) {
    return std::isfinite(value) && value >= 0 && value <= highest;
}

// Why the numbers read are no checkpoint; empty when they are one: two times
// and two ports, each finite, not negative and in range.
std::string checkpoint_fault(int count, const double (&saved)[4]) {
    if (count != 4) return "it holds fewer than four numbers";
    static const char* const NAMES[] = {"elapsed time", "CPU time", "host port",
                                        "remote desktop port"};
    for (int i = 0; i < 4; ++i) {
        const bool port = i >= 2;
        const double highest = port ? MAX_PORT : MAX_CHECKPOINT_SECONDS;
        if (within(saved[i], highest) && (!port || saved[i] == std::floor(saved[i]))) continue;
        char text[128];
        snprintf(text, sizeof text, "%s %g is out of range", NAMES[i], saved[i]);
        return text;
    }
    return std::string();
}

}  // namespace

void write_checkpoint(double elapsed, double cpu, const VBOX_VM& vm) {
    std::string text = checkpoint_text(elapsed, cpu, vm.ports());
    if (text.empty()) return;
    (void)replace_file_whole(CHECKPOINT_FILE, CHECKPOINT_TEMP_FILE, text);
}

void read_checkpoint(double& elapsed, double& cpu, VBOX_VM& vm) {
    elapsed = 0;
    cpu = 0;
    vm.restore_ports(VM_PORTS());
    SCOPED_FILE f(fopen(CHECKPOINT_FILE, "re"));
    if (!f) return;
    double saved[4] = {0, 0, 0, 0};
    int count = fscanf(f.get(), "%lf %lf %lf %lf", &saved[0], &saved[1], &saved[2], &saved[3]);
    std::string fault = checkpoint_fault(count, saved);
    if (!fault.empty()) {
        vmcradle_log("%s is no checkpoint (%s); the job starts from the beginning.\n",
                     CHECKPOINT_FILE, fault.c_str());
        return;
    }
    elapsed = saved[0];
    cpu = saved[1];
    vm.restore_ports(VM_PORTS{static_cast<int>(saved[2]), static_cast<int>(saved[3])});
}

void read_fraction_done(double& fraction, const VBOX_VM& vm) {
    SCOPED_FD fd = open_progress_file(vm.config().fraction_done_filename);
    if (!fd.valid()) return;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    off_t offset = info.st_size > PROGRESS_TAIL_BYTES ? info.st_size - PROGRESS_TAIL_BYTES : 0;
    char buf[PROGRESS_TAIL_BYTES];
    ssize_t n = retry_on_eintr([&] { return ::pread(fd.get(), buf, sizeof(buf), offset); });
    double value = 0;
    if (n > 0) last_number_of_lines(std::string(buf, static_cast<std::size_t>(n)), value);
    if (value < 0) value = 0;
    if (value > 1) value = 1;
    fraction = value;
}
