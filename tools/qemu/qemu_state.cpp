// QEMU run states and events as machine states.
#include "tools/qemu/qemu_state.h"

namespace vboxqemu {

using vboxsim::MACHINE_STATE;

std::optional<MACHINE_STATE> machine_state_of_status(const std::string& status) {
    struct MAPPING {
        const char* status;
        MACHINE_STATE state;
    };
    static const MAPPING MAPPINGS[] = {
        {"running", MACHINE_STATE::RUNNING},
        {"paused", MACHINE_STATE::PAUSED},
        {"suspended", MACHINE_STATE::PAUSED},
        {"debug", MACHINE_STATE::PAUSED},
        {"prelaunch", MACHINE_STATE::STARTING},
        {"inmigrate", MACHINE_STATE::RESTORING},
        {"restore-vm", MACHINE_STATE::RESTORING},
        {"save-vm", MACHINE_STATE::SAVING},
        {"finish-migrate", MACHINE_STATE::SAVING},
        {"postmigrate", MACHINE_STATE::PAUSED},
        {"guest-panicked", MACHINE_STATE::GURU_MEDITATION},
        {"internal-error", MACHINE_STATE::GURU_MEDITATION},
        {"io-error", MACHINE_STATE::GURU_MEDITATION},
    };
    for (const MAPPING& m : MAPPINGS) {
        if (status == m.status) return m.state;
    }
    return std::nullopt;
}

QEMU_EVENT classify_event(const JSON& event) {
    std::string name = event.value("event", std::string());
    if (name == "STOP") return QEMU_EVENT::STOPPED;
    if (name == "RESUME") return QEMU_EVENT::RESUMED;
    if (name == "GUEST_PANICKED") return QEMU_EVENT::PANICKED;
    if (name == "RESET") return QEMU_EVENT::RESET;
    if (name == "SHUTDOWN") {
        return shutdown_reason(event) == "guest-shutdown" ? QEMU_EVENT::GUEST_SHUTDOWN
                                                          : QEMU_EVENT::HOST_SHUTDOWN;
    }
    return QEMU_EVENT::NONE;
}

std::string shutdown_reason(const JSON& event) {
    if (!event.contains("data") || !event["data"].is_object()) return std::string();
    return event["data"].value("reason", std::string());
}

MACHINE_STATE final_state_after_exit(bool guest_shutdown_seen) {
    return guest_shutdown_seen ? MACHINE_STATE::POWERED_OFF : MACHINE_STATE::ABORTED;
}

}  // namespace vboxqemu
