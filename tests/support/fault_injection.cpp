// The test's side of the fault injection: the launcher and the trigger.
#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/preload_launcher.h"

// Where the build put the library; empty when this configuration has none.
#ifdef VMCRADLE_FAULT_LIBRARY
constexpr char FAULT_LIBRARY[] = VMCRADLE_FAULT_LIBRARY;
#else
constexpr char FAULT_LIBRARY[] = "";
#endif

bool FAULT_INJECTION::available() { return preload_library_available(FAULT_LIBRARY); }

void FAULT_INJECTION::write_launcher(const std::string& script, const std::string& program) const {
    write_preload_launcher(script, program, FAULT_LIBRARY, FAULT_FILE_ENV, file_);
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
