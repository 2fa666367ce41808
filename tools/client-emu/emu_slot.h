// The slot directory: made absolute and created, the job's files placed in
// it, the exit files of an earlier run removed and log files found.
#ifndef TOOLS_CLIENT_EMU_EMU_SLOT_H
#define TOOLS_CLIENT_EMU_EMU_SLOT_H

#include <string>
#include <vector>

#include "tools/client-emu/emu_options.h"

// `path` made absolute against the current directory (not resolved further).
std::string absolute_path(const std::string& path);
// Creates the slot when missing and places every file: 0, or -1 with `error`.
[[nodiscard]] int prepare_slot(const std::string& slot, const std::vector<SLOT_FILE>& files,
                               std::string& error);
// Removes "ganto_finish_called" and "ganto_temporary_exit", which belong to
// the run that left them.
void clear_exit_files(const std::string& slot);
// The log files of the slot worth showing to a person, as absolute paths.
std::vector<std::string> slot_logs(const std::string& slot);
// Moves `slot`/trickle_up.xml into the slot's outbox as the next numbered
// file; `moved_to` is its path relative to the slot. 0, or -1.
[[nodiscard]] int move_to_outbox(const std::string& slot, int number, std::string& moved_to);

#endif
