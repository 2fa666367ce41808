// Moves the wall clock of one program that an end-to-end test starts, and
// of it alone: a library preloaded into the program (tests/support/preload)
// adds a shift to every reading of the wall clock (clock_gettime of the
// real-time clocks, gettimeofday, time) and leaves the steady clock alone.
// The shift lives in a small file that the library maps, so a test changes
// it while the program runs.
#ifndef TESTS_SUPPORT_WALL_CLOCK_SHIFT_H
#define TESTS_SUPPORT_WALL_CLOCK_SHIFT_H

#include <cstdint>
#include <string>

// Names the shift file for the preloaded library: eight bytes, the shift in
// whole seconds as a native int64_t. The library takes it (and LD_PRELOAD)
// out of the environment, so that the program's children keep the real time.
constexpr char WALL_SHIFT_FILE_ENV[] = "VMCRADLE_TEST_WALL_SHIFT_FILE";

class WALL_CLOCK_SHIFT {
public:
    // Creates `file` with no shift.
    explicit WALL_CLOCK_SHIFT(const std::string& file);
    // The preloaded library was built (and can be found).
    static bool available();
    // The program's wall clock reads `seconds` from the real one from now on.
    void set(std::int64_t seconds) const;
    // Writes an executable shell script that starts `program` with its
    // arguments and the shift in force (what the emulator's --wrapper takes).
    // Under AddressSanitizer a preloaded library comes before the sanitizer's
    // own; the script tells it to accept that.
    void write_launcher(const std::string& script, const std::string& program) const;

private:
    std::string file_;
};

#endif
