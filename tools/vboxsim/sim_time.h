// Clock, sleep and time-stamp texts of the VirtualBox stand-in. Guest time
// may run faster than the host clock (VBOXSIM_TIME_SCALE) so that tests of
// long guest runs finish in milliseconds. The test-only time scale of
// lib/time_util.h (test_time_scale(), shared with the wrapper and the client
// emulator) speeds up the stand-in's own waits and monotonic clock too;
// wall-clock stamps stay real.
#ifndef TOOLS_VBOXSIM_SIM_TIME_H
#define TOOLS_VBOXSIM_SIM_TIME_H

#include <string>

#include "lib/time_util.h"

namespace vboxsim {

// Where the tools read their clocks and wait; tests install another. Every
// wait, interval and deadline follows the monotonic clock; the wall clock
// is for stamps and file times only.
class SIM_CLOCK {
public:
    virtual ~SIM_CLOCK() = default;
    // Seconds that never go back (CLOCK_MONOTONIC), times the test time scale.
    virtual double monotonic() = 0;
    // Seconds since the epoch (real, whatever the test time scale).
    virtual double wall() = 0;
    // Waits `seconds` of the monotonic clock; with `interruptible`, at most
    // that long: a signal ends the wait early.
    virtual void sleep(double seconds, bool interruptible) = 0;
};
// Installs `clock` (not owned); nullptr restores the real clock.
void set_sim_clock(SIM_CLOCK* clock);

double monotonic_seconds();
double wall_seconds();
// Sleeps the whole duration, resuming after signals.
void sleep_seconds(double seconds);
// Sleeps at most `seconds`; returns early when a signal arrives.
void sleep_interruptible(double seconds);
// `seconds` of this clock as a poll(2) timeout: real milliseconds, rounded
// up, never negative.
int real_milliseconds(double seconds);

// "2024-05-14T09:41:07.512000000" (UTC, millisecond clock, nine digits),
// with a trailing "Z" when asked.
std::string iso_utc_millis(double wall, bool with_z);
// "2024-05-14T09:41:07.118204000Z": the log's microsecond form.
std::string iso_utc_micros(double wall);
// "HH:MM:SS.ffffff" (or three fraction digits) for a count of microseconds,
// hours growing past 99. A whole count, so that two counts never print alike.
std::string elapsed_stamp(long long micros, int fraction_digits);

}  // namespace vboxsim

#endif
