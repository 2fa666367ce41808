// Clock, sleep and time-stamp texts of the VirtualBox stand-in.
#include "tools/vboxsim/sim_time.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/vboxsim/sim_fs.h"

namespace vboxsim {

namespace {

// Supplies the tools with time, waits and time-stamp texts. The free functions pass through
// sim_clock(), which picks the installed clock or else the real one, so a test can replace time
// for all of them at once. The real clock multiplies monotonic time by the test scale and divides
// waits by it, which keeps the two consistent. The formatting functions take their time as an
// argument and read no clock.
double clock_seconds(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct timespec to_timespec(double seconds) {
    struct timespec ts;
    // A deadline already passed gives a negative wait, which becomes zero; nanosleep rejects
    // negative fields and a nanosecond part of 1e9 or more.
    if (seconds < 0) seconds = 0;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    return ts;
}

// fraction_format must take a string and then a long long, in that order, to match the arguments
// below.
std::string utc_date_time(double wall, long long fraction, const char* fraction_format) {
    time_t whole = static_cast<time_t>(std::floor(wall));
    struct tm parts;
    gmtime_r(&whole, &parts);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char text[64];
    std::snprintf(text, sizeof text, fraction_format, date, fraction);
    return text;
}

}  // namespace

namespace {

class REAL_CLOCK : public SIM_CLOCK {
public:
    double monotonic() override { return clock_seconds(CLOCK_MONOTONIC) * test_time_scale(); }
    double wall() override { return clock_seconds(CLOCK_REALTIME); }
    // nanosleep's relative wait follows the monotonic clock.
    void sleep(double seconds, bool interruptible) override {
        // With a scale of 10, a wait of 5 seconds takes 0.5 real seconds, in which monotonic()
        // advances by 5.
        struct timespec remaining = to_timespec(seconds / test_time_scale());
        if (interruptible) {
            nanosleep(&remaining, nullptr);
        } else {
            // nanosleep writes the unslept rest back into remaining, so a retry after a signal
            // continues the wait instead of starting it again.
            retry_on_eintr([&] { return nanosleep(&remaining, &remaining); });
        }
    }
};

REAL_CLOCK real_clock;
std::atomic<SIM_CLOCK*> installed_clock{nullptr};

SIM_CLOCK& sim_clock() {
    // Loaded once, so the pointer tested is the pointer used even if another thread installs a
    // clock in between.
    SIM_CLOCK* clock = installed_clock.load();
    return clock != nullptr ? *clock : real_clock;
}

}  // namespace

void set_sim_clock(SIM_CLOCK* clock) { installed_clock.store(clock); }

double monotonic_seconds() { return sim_clock().monotonic(); }

double wall_seconds() { return sim_clock().wall(); }

void sleep_seconds(double seconds) { sim_clock().sleep(seconds, false); }

void sleep_interruptible(double seconds) { sim_clock().sleep(seconds, true); }

int real_milliseconds(double seconds) {
    // Rounding up keeps a poll from waking before its deadline and spinning: 0.0004 seconds at
    // scale 1 is 0.4 ms and becomes 1, not 0.
    double millis = std::ceil(seconds / test_time_scale() * 1000);
    // Written as a negation so that NaN also gives 0. The cap in the next line keeps the
    // conversion within int.
    if (!(millis > 0)) return 0;
    return millis < 1e9 ? static_cast<int>(millis) : 1000000000;
}

std::string iso_utc_millis(double wall, bool with_z) {
    // floor matches the whole second taken in utc_date_time(), also before the epoch: -0.25 is
    // second -1 plus 750 ms.
    long long millis = static_cast<long long>((wall - std::floor(wall)) * 1000.0);
    return utc_date_time(wall, millis, with_z ? "%s.%03lld000000Z" : "%s.%03lld000000");
}

std::string iso_utc_micros(double wall) {
    long long micros = static_cast<long long>((wall - std::floor(wall)) * 1e6);
    return utc_date_time(wall, micros, "%s.%06lld000Z");
}

std::string elapsed_stamp(long long micros_total, int fraction_digits) {
    if (micros_total < 0) micros_total = 0;
    long long whole = micros_total / 1000000;
    long long micros = micros_total % 1000000;
    char text[48];
    if (fraction_digits == 3) {
        // 3661500000 microseconds are 3661 whole seconds, printed as 01:01:01.500; the fraction is
        // cut, not rounded.
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", whole / 3600,
                      whole / 60 % 60, whole % 60, micros / 1000);
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", whole / 3600,
                      whole / 60 % 60, whole % 60, micros);
    }
    return text;
}

}  // namespace vboxsim
