// The machine engine: what differs between a simulated machine and a real
// one behind the same command layer. Commands keep the registry, settings
// files, media and snapshot list; the engine launches the machine process
// (which then follows the run-time record as every machine process does)
// and keeps whatever the machine needs outside the settings file (disk
// overlays and their snapshots, say).
#ifndef TOOLS_VBOXSIM_MACHINE_ENGINE_H
#define TOOLS_VBOXSIM_MACHINE_ENGINE_H

#include <string>

#include "tools/vboxsim/machine_process.h"
#include "tools/vboxsim/sim_context.h"
#include "tools/vboxsim/sim_machine.h"

namespace vboxsim {

class MACHINE_ENGINE {
public:
    virtual ~MACHINE_ENGINE() = default;

    // For --help: what this VBoxManage is, and the engine's own settings.
    virtual std::string description() const = 0;
    virtual std::string settings_text(const CONTEXT& ctx, const SIM_SETTINGS& settings) const = 0;

    // Checks what starting `machine` needs (programs, media). Prints the
    // error and returns the exit status when it cannot start, else 0.
    virtual int check_start(const CONTEXT& ctx, const MACHINE_CONFIG& machine) const;
    // Starts the detached machine process; its process id, or -1 with errno set.
    virtual int launch(const MACHINE_LAUNCH& launch) const = 0;

    // Snapshots of a machine that has no machine process. A running one
    // takes and deletes its snapshots itself, asked through its run-time
    // record. False with `problem` set when the engine could not do it.
    virtual bool take_offline_snapshot(const CONTEXT& ctx, const MACHINE_CONFIG& machine,
                                       const SNAPSHOT& snapshot, std::string& problem) const;
    virtual bool restore_offline_snapshot(const CONTEXT& ctx, const MACHINE_CONFIG& machine,
                                          const SNAPSHOT& snapshot, std::string& problem) const;
    virtual void delete_offline_snapshot(const CONTEXT& ctx, const MACHINE_CONFIG& machine,
                                         const SNAPSHOT& snapshot) const;

    // Removes the files the engine keeps for a machine deleted with its files.
    virtual void remove_machine_files(const CONTEXT& ctx, const MACHINE_CONFIG& machine) const;
};

// The stand-in's engine: a machine process that runs a scripted guest.
const MACHINE_ENGINE& simulated_engine();

// The engine of this call (the simulated one unless a front end chose another).
const MACHINE_ENGINE& engine_of(const CONTEXT& ctx);

// The whole command line front end: global options, faults and dispatch.
int run_front_end(int argc, char** argv, const MACHINE_ENGINE& engine);

}  // namespace vboxsim

#endif
