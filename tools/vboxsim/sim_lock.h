// The lock that serialises every change to one VirtualBox home, so that
// several wrappers (and the machine processes) sharing it stay consistent.
#ifndef TOOLS_VBOXSIM_SIM_LOCK_H
#define TOOLS_VBOXSIM_SIM_LOCK_H

#include <string>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

// Holds an exclusive advisory lock on <home>/vboxsim/lock until destroyed.
class HOME_LOCK {
public:
    HOME_LOCK() = default;
    HOME_LOCK(HOME_LOCK&&) = default;
    HOME_LOCK& operator=(HOME_LOCK&&) = default;
    ~HOME_LOCK();

    // Blocks until the lock is held; false when the lock file cannot be
    // opened (the home is not writable).
    [[nodiscard]] bool acquire(const std::string& home);
    void release();
    bool held() const { return fd_.valid(); }

private:
    SCOPED_FD fd_;
};

}  // namespace vboxsim

#endif
