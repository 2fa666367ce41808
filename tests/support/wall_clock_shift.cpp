// The test's side of the wall-clock shift: the shift file and the launcher.
#include "tests/support/wall_clock_shift.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/preload_launcher.h"

// Where the build put the library; empty when this configuration has none.
#ifdef VMCRADLE_WALL_SHIFT_LIBRARY
constexpr char WALL_SHIFT_LIBRARY[] = VMCRADLE_WALL_SHIFT_LIBRARY;
#else
constexpr char WALL_SHIFT_LIBRARY[] = "";
#endif

WALL_CLOCK_SHIFT::WALL_CLOCK_SHIFT(const std::string& file) : file_(file) { set(0); }

bool WALL_CLOCK_SHIFT::available() { return preload_library_available(WALL_SHIFT_LIBRARY); }

void WALL_CLOCK_SHIFT::set(std::int64_t seconds) const {
    // Written in place, so that the program's mapping sees the new value.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file_;
    EXPECT_EQ(static_cast<ssize_t>(sizeof(seconds)), ::pwrite(fd, &seconds, sizeof(seconds), 0));
    ::close(fd);
}

void WALL_CLOCK_SHIFT::write_launcher(const std::string& script, const std::string& program) const {
    write_preload_launcher(script, program, WALL_SHIFT_LIBRARY, WALL_SHIFT_FILE_ENV, file_);
}
