// "--help": what this VBoxManage is (it is not VirtualBox), where its
// machines live and how it is set up. It reads its settings without taking
// a fault or writing anything, so that it answers on any host and home.
#include <cstdio>

#include "tools/vboxsim/commands.h"
#include "tools/vboxsim/machine_engine.h"
#include "tools/vboxsim/sim_errors.h"
#include "tools/vboxsim/sim_faults.h"
#include "tools/vboxsim/sim_fs.h"
#include "tools/vboxsim/sim_time.h"

namespace vboxsim {

namespace {

std::string common_settings(const CONTEXT& ctx, const SIM_VERSION& version) {
    std::string control = control_file_path(ctx);
    std::string t = "Machines and media:\n";
    t += "  home             " + ctx.home + "\n";
    t += "                   ($VBOX_USER_HOME, else $HOME/.VirtualBox; " +
         std::string(ganto_file_or_symlink_exists(ctx.home.c_str()) ? "exists" : "not made yet") +
         ")\n";
    t += "  machine folder   " + join_path(parent_directory(ctx.home), "VirtualBox VMs") +
         " (without createvm --basefolder)\n";
    t += "  registry         " + join_path(ctx.home, "vboxsim/registry") + "\n";
    t += "\nConfiguration:\n";
    t += "  control file     " + control +
         (ganto_file_or_symlink_exists(control.c_str()) ? "" : " (absent)") + "\n";
    t += "                   settings and injected faults, one directive a line\n";
    t += "  version          " + version.text + " (the control file's \"version\" line)\n";
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", test_time_scale());
    t += "  test time scale  " + std::string(scale) + " ($" + TEST_TIME_SCALE_ENV +
         ", for tests only)\n";
    return t;
}

}  // namespace

int cmd_help(CONTEXT& ctx, const ARGS&) {
    const MACHINE_ENGINE& engine = engine_of(ctx);
    SIM_SETTINGS settings = control_file_settings(ctx);
    SIM_VERSION version =
        settings.version_text.empty() ? ctx.version : parse_version(settings.version_text);
    std::string t = engine.description() + "\n";
    t += "Usage: VBoxManage [-q|--nologo] <command> [<arguments>]\n";
    t += "       VBoxManage --version       the VirtualBox version line it imitates\n";
    t += "       VBoxManage --help | -h     this text\n\n";
    t += "Commands: list, createvm, registervm, unregistervm, modifyvm, storagectl,\n"
         "  storageattach, closemedium, showhdinfo, showmediuminfo, bandwidthctl,\n"
         "  sharedfolder, showvminfo, snapshot, startvm, controlvm, debugvm\n\n";
    t += common_settings(ctx, version);
    t += engine.settings_text(ctx, settings);
    print_out(t);
    return EXIT_OK;
}

}  // namespace vboxsim
