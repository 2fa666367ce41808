// The simulated machine engine and the defaults every engine shares.
#include "tools/vboxsim/machine_engine.h"

#include <cstdio>
#include <cstdlib>

namespace vboxsim {

namespace {

class SimulatedEngine : public MachineEngine {
public:
    std::string description() const override {
        return "VBoxManage stand-in of vmcradle: it simulates Oracle VirtualBox's command-line manager\n"
               "and is not VirtualBox. No virtual machine runs: a started machine is a process that\n"
               "plays a scripted guest, and faults can be injected (tools/vboxsim/README.md).\n";
    }

    std::string settings_text(const Context& ctx, const SimSettings& settings) const override {
        char rates[256];
        std::snprintf(rates, sizeof rates,
                      "  time scale       %g guest seconds a host second ($VBOXSIM_TIME_SCALE, \"time-scale\")\n"
                      "  guest rates      CPU %g of a core; network %g bytes received, %g sent a guest second\n",
                      settings.time_scale, settings.cpu_rate, settings.net_rx_rate, settings.net_tx_rate);
        const char* script = std::getenv("VBOXSIM_GUEST_SCRIPT");
        std::string found = script != nullptr && *script != '\0'
                                ? std::string(script) + " ($VBOXSIM_GUEST_SCRIPT)\n"
                                : "vboxsim-guest in the machine folder, its first shared folder\n"
                                  "                   or " + ctx.home + "\n";
        return std::string(rates) + "  guest script     " + found;
    }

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
