// The sub-commands of the VirtualBox stand-in. Each takes the arguments
// after its name and returns the exit status.
#ifndef TOOLS_VBOXSIM_COMMANDS_H
#define TOOLS_VBOXSIM_COMMANDS_H

#include "tools/vboxsim/sim_args.h"
#include "tools/vboxsim/sim_context.h"

namespace vboxsim {

int cmd_help(Context& ctx, const Args& args);
int cmd_version(Context& ctx, const Args& args);
int cmd_list(Context& ctx, const Args& args);
int cmd_createvm(Context& ctx, const Args& args);
int cmd_registervm(Context& ctx, const Args& args);
int cmd_unregistervm(Context& ctx, const Args& args);
int cmd_modifyvm(Context& ctx, const Args& args);
int cmd_storagectl(Context& ctx, const Args& args);
int cmd_storageattach(Context& ctx, const Args& args);
int cmd_closemedium(Context& ctx, const Args& args);
int cmd_showhdinfo(Context& ctx, const Args& args);
int cmd_showmediuminfo(Context& ctx, const Args& args);
int cmd_bandwidthctl(Context& ctx, const Args& args);
int cmd_sharedfolder(Context& ctx, const Args& args);
int cmd_showvminfo(Context& ctx, const Args& args);
int cmd_snapshot(Context& ctx, const Args& args);
int cmd_startvm(Context& ctx, const Args& args);
int cmd_controlvm(Context& ctx, const Args& args);
int cmd_debugvm(Context& ctx, const Args& args);

}  // namespace vboxsim

#endif
