// Locating the VirtualBox home of the stand-in.
#include "tools/vboxsim/sim_context.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

// Picks the VirtualBox home and names the control file inside it. VBOX_USER_HOME is taken as the
// home itself, while the other bases get .VirtualBox appended. An empty variable counts as unset,
// and a relative value is resolved against the current directory.
std::string find_virtualbox_home() {
    const char* configured = std::getenv("VBOX_USER_HOME");
    if (configured != nullptr && *configured != '\0') return absolute_path(configured);
    const char* home = std::getenv("HOME");
    std::string base;
    if (home != nullptr && *home != '\0') {
        base = home;
    } else if (struct passwd* entry = ::getpwuid(::getuid())) {
        base = entry->pw_dir;
    } else {
        base = "/tmp";
    }
    return absolute_path(join_path(base, ".VirtualBox"));
}

std::string control_file_path(const CONTEXT& ctx) { return join_path(ctx.home, "vboxsim-faults"); }

}  // namespace vboxsim
