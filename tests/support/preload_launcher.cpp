// The launcher script of a preloaded test library.
#include "tests/support/preload_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

// Checks that a preload library can be read, and writes the shell script that sets the environment
// for it and then becomes the program through exec.
bool preload_library_available(const char* path) {
    return *path != '\0' && ::access(path, R_OK) == 0;
}

void write_preload_launcher(const std::string& script, const std::string& program,
                            const char* library, const char* file_env, const std::string& file) {
    {
        std::ofstream out(script, std::ios::trunc);
        // An existing ASAN_OPTIONS is extended, "a=1" becoming "a=1:verify_asan_link_order=0",
        // because AddressSanitizer may refuse to start behind a preloaded library.
        out << "#!/bin/sh\n"
            << "export LD_PRELOAD='" << library << "'\n"
            << "export " << file_env << "='" << file << "'\n"
            << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n"
            << "exec '" << program << "' \"$@\"\n";
        ASSERT_TRUE(out.good()) << script;
    }
    // The stream is closed by now, so the script is complete before it becomes executable.
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755)) << script;
}
