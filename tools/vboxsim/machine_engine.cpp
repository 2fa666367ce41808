// The simulated machine engine and the defaults every engine shares.
#include "tools/vboxsim/machine_engine.h"

namespace vboxsim {

namespace {

// Supplies the engine for simulated machines and the default answers of the base class. Launching
// is the one operation an engine must implement; the other hooks report success or do nothing,
// which suits an engine that keeps no files of its own. Code asks engine_of() for the engine,
// which falls back to the simulated one.
class SimulatedEngine : public MachineEngine {
public:
    int launch(const MachineLaunch& launch) const override { return launch_machine_process(launch); }
};

}  // namespace

int MachineEngine::check_start(const Context&, const MachineConfig&) const { return 0; }

bool MachineEngine::take_offline_snapshot(const Context&, const MachineConfig&, const Snapshot&, std::string&) const {
    return true;
}

bool MachineEngine::restore_offline_snapshot(const Context&, const MachineConfig&, const Snapshot&, std::string&) const {
    return true;
}

void MachineEngine::delete_offline_snapshot(const Context&, const MachineConfig&, const Snapshot&) const {}

void MachineEngine::remove_machine_files(const Context&, const MachineConfig&) const {}

const MachineEngine& simulated_engine() {
    static const SimulatedEngine engine;
    return engine;
}

const MachineEngine& engine_of(const Context& ctx) { return ctx.engine != nullptr ? *ctx.engine : simulated_engine(); }

}  // namespace vboxsim
