// What a command holds while it works on a VirtualBox home: the home lock
// and the registry; plus the machine and medium look-ups every command uses,
// which print VirtualBox's own "not found" errors.
#ifndef TOOLS_VBOXSIM_SIM_STORE_H
#define TOOLS_VBOXSIM_SIM_STORE_H

#include <string>

#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_lock.h"
#include "tools/vboxsim/sim_machine.h"
#include "tools/vboxsim/sim_registry.h"

namespace vboxsim {

class HOME_STORE {
public:
    explicit HOME_STORE(CONTEXT& ctx) : ctx_(ctx) {}

    // Takes the lock and reads the registry; prints an error and returns
    // false when the home cannot be used.
    [[nodiscard]] bool open();
    // Writes the registry; prints an error and returns false on failure.
    [[nodiscard]] bool save_registry();
    [[nodiscard]] bool save(const MACHINE_CONFIG& machine);
    void release() { lock_.release(); }

    // Loads the registered machine `name_or_uuid`. On failure prints the
    // error (the machine is unknown, or its settings cannot be read) and
    // sets `status` to the exit status.
    [[nodiscard]] bool find_machine(const std::string& name_or_uuid, MACHINE_CONFIG& machine,
                                    int& status, const std::string& source_file);

    CONTEXT& ctx() { return ctx_; }
    REGISTRY registry;

private:
    CONTEXT& ctx_;
    HOME_LOCK lock_;
};

// Prints the unknown-machine error of VirtualBox; returns the exit status.
int report_machine_not_found(const CONTEXT& ctx, const std::string& name_or_uuid,
                             const std::string& source_file);

// Appends a line to the service log <home>/VBoxSVC.log.
void service_log(const CONTEXT& ctx, const std::string& text);

}  // namespace vboxsim

#endif
