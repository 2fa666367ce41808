// The launcher an end-to-end test hands the emulator's --wrapper when one of
// the test's preloaded libraries must run inside the program.
#ifndef TESTS_SUPPORT_PRELOAD_LAUNCHER_H
#define TESTS_SUPPORT_PRELOAD_LAUNCHER_H

#include <string>

// The library at `path` was built and can be read; false for an empty path
// (a library not built into this configuration).
bool preload_library_available(const char* path);

// Writes an executable shell script `script` that starts `program` with its
// arguments, `library` preloaded and `file_env` naming `file` for it.
void write_preload_launcher(const std::string& script, const std::string& program,
                            const char* library, const char* file_env, const std::string& file);

#endif
