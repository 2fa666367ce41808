// The test's side of the wall-clock shift: the shift file and the launcher.
#include "tests/support/wall_clock_shift.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

WALL_CLOCK_SHIFT::WALL_CLOCK_SHIFT(const std::string& file) : file_(file) { set(0); }

bool WALL_CLOCK_SHIFT::available() {
#ifdef VMCRADLE_WALL_SHIFT_LIBRARY
    return ::access(VMCRADLE_WALL_SHIFT_LIBRARY, R_OK) == 0;
#else
    return false;
#endif
}

void WALL_CLOCK_SHIFT::set(std::int64_t seconds) const {
    // Written in place, so that the program's mapping sees the new value.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file_;
    EXPECT_EQ(static_cast<ssize_t>(sizeof(seconds)), ::pwrite(fd, &seconds, sizeof(seconds), 0));
    ::close(fd);
}

void WALL_CLOCK_SHIFT::write_launcher(const std::string& script, const std::string& program) const {
#ifdef VMCRADLE_WALL_SHIFT_LIBRARY
    const std::string library = VMCRADLE_WALL_SHIFT_LIBRARY;
#else
    const std::string library;
#endif
    {
        std::ofstream out(script, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "export LD_PRELOAD='" << library << "'\n"
            << "export " << WALL_SHIFT_FILE_ENV << "='" << file_ << "'\n"
            << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n"
            << "exec '" << program << "' \"$@\"\n";
        ASSERT_TRUE(out.good()) << script;
    }
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755)) << script;
}
