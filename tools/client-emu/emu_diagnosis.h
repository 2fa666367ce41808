// What the job left in its slot that explains a failed run: the full code
// it ended with, the line of stderr.txt that names the cause and the
// VirtualBox command that failed in vbox_trace.txt.
#ifndef TOOLS_CLIENT_EMU_EMU_DIAGNOSIS_H
#define TOOLS_CLIENT_EMU_EMU_DIAGNOSIS_H

#include <optional>
#include <string>

struct RUN_DIAGNOSIS {
    // The code given to ganto_finish when its low eight bits are the status.
    std::optional<long long> code;
    // The line that names the cause, without its time and process prefix:
    // the first error line of the last run of error lines, since the
    // wrapper follows a cause with the failures that come of it.
    std::string error_line;
    // "modifyvm "vm" --memory lots: Invalid --memory argument 'lots'".
    std::string failed_command;
};

// Reads the part of stderr.txt that the run wrote, from byte `log_start`.
RUN_DIAGNOSIS diagnose_run(const std::string& slot, int exit_status, long log_start);
// Whether that part says the machine was restored from its snapshot.
bool run_restored_snapshot(const std::string& slot, long log_start);
// The code in words: "the low eight bits of VirtualBox's result code
// 0x80070057 (NS_ERROR_INVALID_ARG)", "error -108 (fopen() failed)".
std::string code_meaning(long long code, const std::string& slot);

#endif
