// The lock that serialises every change to one VirtualBox home.
#include "tools/vboxsim/sim_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace vboxsim {

namespace {

// Takes and drops a whole-file fcntl lock for one home, creating its directory and lock file when
// needed. The lock belongs to the process, and closing any descriptor of the file drops it.
int set_lock(int fd, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLKW, &request);
}

}  // namespace

HOME_LOCK::~HOME_LOCK() { release(); }

bool HOME_LOCK::acquire(const std::string& home) {
    // Has to come first: closing an old descriptor after locking would drop the new lock too.
    release();
    std::string directory = join_path(home, "vboxsim");
    if (!make_directories(directory)) return false;
    std::string path = join_path(directory, "lock");
    SCOPED_FD fd(
        retry_on_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
    if (!fd.valid()) return false;
    if (retry_on_eintr([&] { return set_lock(fd.get(), F_WRLCK); }) != 0) return false;
    // Stored only once locked, so held() means the lock was obtained.
    fd_ = std::move(fd);
    return true;
}

void HOME_LOCK::release() {
    if (fd_.valid()) {
        set_lock(fd_.get(), F_UNLCK);
        fd_.reset();
    }
}

}  // namespace vboxsim
