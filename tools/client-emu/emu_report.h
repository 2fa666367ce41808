// The session written as JSON for tests and scripts (--report FILE); the
// field names are documented in README.md and kept stable.
#ifndef TOOLS_CLIENT_EMU_EMU_REPORT_H
#define TOOLS_CLIENT_EMU_EMU_REPORT_H

#include <string>

#include "tools/client-emu/emu_record.h"

std::string report_json(const SESSION_RECORD& session);
// Writes the report to `path` in one step (a temporary file renamed): 0 or -1.
[[nodiscard]] int write_report(const SESSION_RECORD& session, const std::string& path,
                               std::string& error);
// Refuses, before the job starts, a report path that cannot be written.
[[nodiscard]] int check_report_writable(const std::string& path, std::string& error);

#endif
