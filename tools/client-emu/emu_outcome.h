// How a run of the job ended, as the client reads it: the exit status or
// signal and the exit files left in the slot, put in words for a person.
#ifndef TOOLS_CLIENT_EMU_EMU_OUTCOME_H
#define TOOLS_CLIENT_EMU_EMU_OUTCOME_H

#include <string>

#include "tools/client-emu/emu_process.h"
#include "tools/client-emu/emu_record.h"

// Reads the slot's exit files and classifies the end. `killed_by` is empty
// unless the emulator killed the process itself; the run's part of
// stderr.txt begins at byte `log_start`.
RUN_OUTCOME interpret_run_end(const std::string& slot, const PROCESS_END& end,
                              const std::string& killed_by, long log_start);
// What an exit status means to the client, e.g. "job done" for 0.
std::string exit_status_meaning(int status);
const char* run_end_name(RUN_END kind);

#endif
