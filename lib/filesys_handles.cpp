// Move-only owners of descriptors.
#include "lib/filesys_handles.h"

#include <unistd.h>

SCOPED_FD& SCOPED_FD::operator=(SCOPED_FD&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int SCOPED_FD::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void SCOPED_FD::reset(int fd) {
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}
