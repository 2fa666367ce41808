// The sub-commands of the VirtualBox stand-in. Each takes the arguments
// after its name and returns the exit status.
#ifndef TOOLS_VBOXSIM_COMMANDS_H
#define TOOLS_VBOXSIM_COMMANDS_H

#include "tools/vboxsim/sim_args.h"
#include "tools/vboxsim/sim_context.h"

namespace vboxsim {

// Declares handlers that share one signature, so that the front end can keep them in a table of
// function pointers and pick one by name. cmd_help is called directly instead, before the control
// file is read. The front end fills the context first and passes it by reference; a handler's
// status becomes the program's result unless a failure is injected after the answer.
int cmd_help(CONTEXT& ctx, const ARGS& args);
int cmd_version(CONTEXT& ctx, const ARGS& args);
int cmd_list(CONTEXT& ctx, const ARGS& args);
int cmd_createvm(CONTEXT& ctx, const ARGS& args);
int cmd_registervm(CONTEXT& ctx, const ARGS& args);
int cmd_unregistervm(CONTEXT& ctx, const ARGS& args);
int cmd_modifyvm(CONTEXT& ctx, const ARGS& args);
int cmd_storagectl(CONTEXT& ctx, const ARGS& args);
int cmd_storageattach(CONTEXT& ctx, const ARGS& args);
int cmd_closemedium(CONTEXT& ctx, const ARGS& args);
int cmd_showhdinfo(CONTEXT& ctx, const ARGS& args);
int cmd_showmediuminfo(CONTEXT& ctx, const ARGS& args);
int cmd_bandwidthctl(CONTEXT& ctx, const ARGS& args);
int cmd_sharedfolder(CONTEXT& ctx, const ARGS& args);
int cmd_showvminfo(CONTEXT& ctx, const ARGS& args);
int cmd_snapshot(CONTEXT& ctx, const ARGS& args);
int cmd_startvm(CONTEXT& ctx, const ARGS& args);
int cmd_controlvm(CONTEXT& ctx, const ARGS& args);
int cmd_debugvm(CONTEXT& ctx, const ARGS& args);

}  // namespace vboxsim

#endif
