// The test's side of the fault injection: the launcher and the trigger.
#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

bool FAULT_INJECTION::available() {
#ifdef VMCRADLE_FAULT_LIBRARY
    return ::access(VMCRADLE_FAULT_LIBRARY, R_OK) == 0;
#else
    return false;
#endif
}

void FAULT_INJECTION::write_launcher(const std::string& script, const std::string& program) const {
#ifdef VMCRADLE_FAULT_LIBRARY
    const std::string library = VMCRADLE_FAULT_LIBRARY;
#else
    const std::string library;
#endif
    {
        std::ofstream out(script, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "export LD_PRELOAD='" << library << "'\n"
            << "export " << FAULT_FILE_ENV << "='" << file_ << "'\n"
            << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n"
            << "exec '" << program << "' \"$@\"\n";
        ASSERT_TRUE(out.good()) << script;
    }
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755)) << script;
}

void FAULT_INJECTION::trigger(const std::string& fault) const {
    // Written beside and renamed, so that the library reads it whole.
    const std::string temp = file_ + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << fault;
        ASSERT_TRUE(out.good()) << temp;
    }
    ASSERT_EQ(0, std::rename(temp.c_str(), file_.c_str())) << file_;
}
