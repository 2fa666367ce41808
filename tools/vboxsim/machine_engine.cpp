// The simulated machine engine and the defaults every engine shares.
#include "tools/vboxsim/machine_engine.h"

#include <cstdio>
#include <cstdlib>

namespace vboxsim {

namespace {

// Supplies the engine that plays a scripted guest, and the base class's answers for engines that
// leave a hook alone. The simulated engine overrides only its two texts and the launch, which it
// hands to launch_machine_process; its other hooks are the defaults below, which do nothing.
// Callers reach an engine through engine_of, which prefers the one set in the context.
class SIMULATED_ENGINE : public MACHINE_ENGINE {
public:
    std::string description() const override {
        return "VBoxManage stand-in of vmcradle: it simulates Oracle VirtualBox's command-line "
               "manager\n"
               "and is not VirtualBox. No virtual machine runs: a started machine is a process "
               "that\n"
               "plays a scripted guest, and faults can be injected (tools/vboxsim/README.md).\n";
    }

    std::string settings_text(const CONTEXT& ctx, const SIM_SETTINGS& settings) const override {
        // %g prints at most 13 characters for a double, so the four values and the fixed text fit;
        // snprintf would cut the text rather than overrun the buffer.
        char rates[256];
        std::snprintf(rates, sizeof rates,
                      "  time scale       %g guest seconds a host second ($VBOXSIM_TIME_SCALE, "
                      "\"time-scale\")\n"
                      "  guest rates      CPU %g of a core; network %g bytes received, %g sent a "
                      "guest second\n",
                      settings.time_scale, settings.cpu_rate, settings.net_rx_rate,
                      settings.net_tx_rate);
        const char* script = std::getenv("VBOXSIM_GUEST_SCRIPT");
        // Describes the search made by find_guest_script, including that an empty variable counts
        // as unset, so the two must change together.
        std::string found = script != nullptr && *script != '\0'
                                ? std::string(script) + " ($VBOXSIM_GUEST_SCRIPT)\n"
                                : "vboxsim-guest in the machine folder, its first shared folder\n"
                                  "                   or " +
                                      ctx.home + "\n";
        return std::string(rates) + "  guest script     " + found;
    }

    int launch(const MACHINE_LAUNCH& launch) const override {
        return launch_machine_process(launch);
    }
};

}  // namespace

int MACHINE_ENGINE::check_start(const CONTEXT&, const MACHINE_CONFIG&) const { return 0; }

bool MACHINE_ENGINE::take_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG&, const SNAPSHOT&,
                                           std::string&) const {
    // Reports success with nothing done and the string argument untouched; an engine with disk
    // state of its own has to override this and the restore.
    return true;
}

bool MACHINE_ENGINE::restore_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG&,
                                              const SNAPSHOT&, std::string&) const {
    return true;
}

void MACHINE_ENGINE::delete_offline_snapshot(const CONTEXT&, const MACHINE_CONFIG&,
                                             const SNAPSHOT&) const {}

void MACHINE_ENGINE::remove_machine_files(const CONTEXT&, const MACHINE_CONFIG&) const {}

const MACHINE_ENGINE& simulated_engine() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const SIMULATED_ENGINE engine;
    return engine;
}

const MACHINE_ENGINE& engine_of(const CONTEXT& ctx) {
    // The context only points to its engine, so the object given to run_front_end must outlive the
    // call.
    return ctx.engine != nullptr ? *ctx.engine : simulated_engine();
}

}  // namespace vboxsim
