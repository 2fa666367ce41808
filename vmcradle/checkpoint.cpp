// Writing and reading the checkpoint file, and reading the guest's progress.
#include "vmcradle/checkpoint.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/filesys_handles.h"
#include "vmcradle/vbox.h"

namespace {

constexpr const char CHECKPOINT_TEMP_FILE[] = "vbox_checkpoint.txt.new";
// The progress file is read from this many bytes before its end.
constexpr off_t PROGRESS_TAIL_BYTES = 32;

std::string checkpoint_text(double elapsed, double cpu, const VBOX_VM& vm) {
    const char* format = "%f %f %d %d\n";
    int length = snprintf(nullptr, 0, format, elapsed, cpu, vm.pf_host_port,
                          vm.remote_desktop_port);
    if (length < 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    snprintf(&text[0], text.size(), format, elapsed, cpu, vm.pf_host_port,
             vm.remote_desktop_port);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

[[nodiscard]] bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = retry_on_eintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself survive a crash; a failure only weakens that.
void sync_current_directory() {
    SCOPED_FD dir(retry_on_eintr([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.valid()) (void)::fsync(dir.get());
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

}  // namespace

void write_checkpoint(double elapsed, double cpu, VBOX_VM& vm) {
    std::string text = checkpoint_text(elapsed, cpu, vm);
    SCOPED_FD fd(retry_on_eintr([] {
        return ::open(CHECKPOINT_TEMP_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      0644);
    }));
    if (!fd.valid()) return;
    bool written = !text.empty() && write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    int close_result = ::close(fd.release());
    if (!written || close_result != 0 || ::rename(CHECKPOINT_TEMP_FILE, CHECKPOINT_FILE) != 0) {
        (void)::unlink(CHECKPOINT_TEMP_FILE);
        return;
    }
    sync_current_directory();
}

void read_checkpoint(double& elapsed, double& cpu, VBOX_VM& vm) {
    elapsed = 0;
    cpu = 0;
    vm.pf_host_port = 0;
    vm.remote_desktop_port = 0;
    SCOPED_FILE f(fopen(CHECKPOINT_FILE, "re"));
    if (!f) return;
    double saved_elapsed = 0, saved_cpu = 0;
    int saved_host_port = 0, saved_desktop_port = 0;
    int count = fscanf(f.get(), "%lf %lf %d %d", &saved_elapsed, &saved_cpu, &saved_host_port,
                       &saved_desktop_port);
    if (count != 4) return;
    elapsed = saved_elapsed;
    cpu = saved_cpu;
    vm.pf_host_port = saved_host_port;
    vm.remote_desktop_port = saved_desktop_port;
}

void read_fraction_done(double& fraction, VBOX_VM& vm) {
    // Non-blocking so that a pipe planted under the name cannot hold the loop.
    SCOPED_FD fd(retry_on_eintr([&] {
        return ::open(vm.fraction_done_filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }));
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
