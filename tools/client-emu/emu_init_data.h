// The init data the emulated client gives the job: built from an optional
// init data file, a description of this host and the command line, and
// written into the slot as "init_data.xml".
#ifndef TOOLS_CLIENT_EMU_EMU_INIT_DATA_H
#define TOOLS_CLIENT_EMU_EMU_INIT_DATA_H

#include <string>
#include <vector>

#include "api/app_init_data.h"
#include "tools/client-emu/emu_options.h"
#include "tools/client-emu/emu_script.h"

// Fills `out`: 0, or -1 with `error` saying which input is unreadable or
// which value does not fit its field.
[[nodiscard]] int build_init_data(const EMU_OPTIONS& options, APP_INIT_DATA& out,
                                  std::string& error);
// Applies the preference changes of a reread action.
void apply_pref_changes(APP_INIT_DATA& aid, const std::vector<PREF_CHANGE>& changes);
// Writes `slot`/init_data.xml readable by its owner only (it holds the
// account credential), replacing the old file in one step: 0 or -1.
[[nodiscard]] int write_slot_init_data(const std::string& slot, const APP_INIT_DATA& aid,
                                       std::string& error);
// This host as the client describes it: CPU features, CPU count, memory and
// operating system, from /proc and uname.
void describe_host(HOST_INFO& host);

#endif
