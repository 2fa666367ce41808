// A fault inside one program that an end-to-end test starts: a library
// preloaded into the program (tests/support/preload/fault_preload.cpp)
// waits for a trigger file and then faults in a thread of the program.
#ifndef TESTS_SUPPORT_FAULT_INJECTION_H
#define TESTS_SUPPORT_FAULT_INJECTION_H

#include <string>

// Names the trigger file for the preloaded library; it takes it (and
// LD_PRELOAD) out of the environment, so that the program's children run
// without it.
constexpr char FAULT_FILE_ENV[] = "VMCRADLE_TEST_FAULT_FILE";

class FAULT_INJECTION {
public:
    explicit FAULT_INJECTION(const std::string& trigger_file) : file_(trigger_file) {}
    // The preloaded library was built (and can be found).
    static bool available();
    // Writes an executable shell script that starts `program` with its
    // arguments and the library preloaded (what the emulator's --wrapper takes).
    void write_launcher(const std::string& script, const std::string& program) const;
    // Makes the program fault now: "segv", "bus" or "assert".
    void trigger(const std::string& fault) const;

private:
    std::string file_;
};

#endif
