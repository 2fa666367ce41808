// The self-pipe behind a wake event.
#include "lib/wake_event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "lib/filesys_handles.h"

namespace {

bool make_nonblocking_and_private(int fd) {
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status | O_NONBLOCK) == -1) return false;
    return fcntl(fd, F_SETFD, FD_CLOEXEC) != -1;
}

// Milliseconds for poll: rounded up, so that a wait never ends early on the
// poll's account; capped where the conversion to int stays defined.
int poll_milliseconds(double seconds) {
    const double longest = 1.0e9;
    if (!(seconds > 0)) return 0;
    if (seconds > longest / 1000) return static_cast<int>(longest);
    return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

WAKE_EVENT::WAKE_EVENT() {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (!make_nonblocking_and_private(fds[0]) || !make_nonblocking_and_private(fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

WAKE_EVENT::~WAKE_EVENT() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
}

void WAKE_EVENT::raise() {
    if (write_fd_ < 0) return;
    const int saved_errno = errno;
    const char byte = 1;
    // A full pipe (EAGAIN) is raised already.
    (void)retry_on_eintr([&] { return write(write_fd_, &byte, 1); });
    errno = saved_errno;
}

bool WAKE_EVENT::take() {
    if (read_fd_ < 0) return false;
    bool raised = false;
    char bytes[64];
    while (retry_on_eintr([&] { return read(read_fd_, bytes, sizeof(bytes)); }) > 0) raised = true;
    return raised;
}

bool WAKE_EVENT::wait_up_to(double seconds) const {
    if (read_fd_ < 0) return false;
    pollfd readable{read_fd_, POLLIN, 0};
    return poll(&readable, 1, poll_milliseconds(seconds)) >= 0 || errno == EINTR;
}
