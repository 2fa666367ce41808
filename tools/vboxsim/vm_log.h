// The machine process's execution log <machine folder>/Logs/VBox.log:
// rotation, the header with "Process ID:", state changes and guest lines,
// each stamped with the time since the process started.
#ifndef TOOLS_VBOXSIM_VM_LOG_H
#define TOOLS_VBOXSIM_VM_LOG_H

#include <string>

#include "tools/vboxsim/machine_state.h"
#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

class VM_LOG {
public:
    // Rotates VBox.log to VBox.log.1 .. .3 and opens a new one.
    [[nodiscard]] bool open(const CONTEXT& ctx, const MACHINE_CONFIG& machine);
    void line(const std::string& text);
    // "VMMDev: Guest Log: <text>" (4.x: "Guest Log: <text>"), split at 511
    // bytes; after 32768 guest lines the group is muted, as VirtualBox does.
    void guest_line(const std::string& text);
    void header(const CONTEXT& ctx, bool with_process_id);
    void state_changed(MACHINE_STATE state);

private:
    std::string stamp();

    SCOPED_FD fd_;
    double start_ = 0;
    long long last_micros_ = -1;
    int fraction_digits_ = 6;
    bool old_guest_prefix_ = false;
    int guest_lines_ = 0;
};

}  // namespace vboxsim

#endif
