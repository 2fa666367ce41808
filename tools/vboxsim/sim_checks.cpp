// Checks shared by the commands that change a machine.
#include "tools/vboxsim/sim_checks.h"

#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_runtime.h"

namespace vboxsim {

// Guards commands that change a machine: they go ahead when no live session is found, and
// otherwise the error is printed and its exit status handed back through `status`. The remaining
// functions fill in the fixed parts of common error reports and return the status to exit with.
bool require_unlocked(const CONTEXT& ctx, MACHINE_CONFIG& machine, int& status,
                      const std::string& file) {
    RUNTIME_RECORD record;
    if (!load_live_session(ctx, machine, record)) return true;
    status = report_session_locked(ctx, machine.name, file);
    return false;
}

bool find_unlocked_machine(HOME_STORE& store, const std::string& name_or_uuid,
                           MACHINE_CONFIG& machine, int& status, const std::string& file) {
    // The order matters: the session check needs the machine that find_machine loads, and && skips
    // it after a failed lookup, so one error is printed, not two.
    return store.find_machine(name_or_uuid, machine, status, file) &&
           require_unlocked(store.ctx(), machine, status, file);
}

int report_invalid_argument(const CONTEXT& ctx, const std::string& message,
                            const std::string& component, const std::string& interface_name,
                            const std::string& context, const std::string& file) {
    API_ERROR error;
    error.message = message;
    error.code = NS_ERROR_INVALID_ARG;
    error.component = component;
    error.interface_name = interface_name;
    error.context = context;
    error.file = file;
    error.line = 1107;
    return report_api_error(ctx, error);
}

int report_missing_value(const CONTEXT& ctx, const std::string& option) {
    return report_syntax_error(ctx, "Missing value for option '" + option + "'");
}

}  // namespace vboxsim
