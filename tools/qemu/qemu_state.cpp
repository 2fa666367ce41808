// QEMU run states and events as machine states.
#include "tools/qemu/qemu_state.h"

namespace vboxqemu {

std::string machine_state_of_status(const std::string& status) {
    struct Mapping {
        const char* status;
        const char* state;
    };
    static const Mapping kMappings[] = {
        {"running", "running"},          {"paused", "paused"},          {"suspended", "paused"},
        {"debug", "paused"},             {"prelaunch", "starting"},     {"inmigrate", "restoring"},
        {"restore-vm", "restoring"},     {"save-vm", "saving"},         {"finish-migrate", "saving"},
        {"postmigrate", "paused"},       {"guest-panicked", "gurumeditation"},
        {"internal-error", "gurumeditation"}, {"io-error", "gurumeditation"},
    };
    for (const Mapping& m : kMappings) {
        if (status == m.status) return m.state;
    }
    return std::string();
}

QemuEvent classify_event(const Json& event) {
    std::string name = event.value("event", std::string());
    if (name == "STOP") return QemuEvent::kStopped;
    if (name == "RESUME") return QemuEvent::kResumed;
    if (name == "GUEST_PANICKED") return QemuEvent::kPanicked;
    if (name == "RESET") return QemuEvent::kReset;
    if (name == "SHUTDOWN") {
        return shutdown_reason(event) == "guest-shutdown" ? QemuEvent::kGuestShutdown : QemuEvent::kHostShutdown;
    }
    return QemuEvent::kNone;
}

std::string shutdown_reason(const Json& event) {
    if (!event.contains("data") || !event["data"].is_object()) return std::string();
    return event["data"].value("reason", std::string());
}

std::string final_state_after_exit(bool guest_shutdown_seen) { return guest_shutdown_seen ? "poweroff" : "aborted"; }

}  // namespace vboxqemu
