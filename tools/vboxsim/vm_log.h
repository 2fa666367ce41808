// The machine process's execution log <machine folder>/Logs/VBox.log:
// rotation, the header with "Process ID:", state changes and guest lines,
// each stamped with the time since the process started.
#ifndef TOOLS_VBOXSIM_VM_LOG_H
#define TOOLS_VBOXSIM_VM_LOG_H

#include <initializer_list>
#include <optional>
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
    // The console's line "Console: Machine state changed to '<State>'" alone.
    void state_changed(MACHINE_STATE state);
    // The lines VirtualBox writes as the machine goes from `from` (none: the
    // process just started) to `to`, in VirtualBox's order: the VMM's
    // "Changing the VM state from 'A' to 'B'" steps (4.x ends them with a
    // period), a guru meditation's banner, and the console's line.
    void state_change(std::optional<MACHINE_STATE> from, MACHINE_STATE to);

private:
    std::string stamp();
    // "Changing the VM state from '<vmm state>' to '<to>'"; `to` is the
    // VMM's state from then on.
    void vmm_step(const char* to);
    void vmm_steps(std::initializer_list<const char*> states);
    // The VMM's steps from wherever it is to a terminated machine.
    void vmm_power_off();

    SCOPED_FD fd_;
    double start_ = 0;
    long long last_micros_ = -1;
    int fraction_digits_ = 6;
    bool old_guest_prefix_ = false;
    bool vmm_period_ = false;  // 4.x ends the VMM's state lines with a period
    std::string vmm_state_ = "CREATING";
    int guest_lines_ = 0;
};

}  // namespace vboxsim

#endif
