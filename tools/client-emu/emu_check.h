// The job check (client-emu --check): the job description and the files
// beside it judged by the wrapper's own reader before any machine exists.
#ifndef TOOLS_CLIENT_EMU_EMU_CHECK_H
#define TOOLS_CLIENT_EMU_EMU_CHECK_H

#include <cstdio>

#include "tools/client-emu/emu_options.h"

// Lists every problem on `out`; 0 when none is an error, else
// EMU_EXIT_JOB_ERROR (EMU_EXIT_SETUP when there is nothing to check).
[[nodiscard]] int check_job(const EMU_OPTIONS& options, std::FILE* out);

#endif
