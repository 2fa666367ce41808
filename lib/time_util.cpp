// Wall-clock time and sleeping through a replaceable clock.
#include "lib/time_util.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

#include <sys/time.h>

namespace {

REAL_CLOCK real_clock;
std::atomic<CLOCK_SOURCE*> current_clock{&real_clock};

// One uninterrupted-or-not pause of `seconds`; whole seconds and the
// fraction are both handed to nanosleep, which an incoming signal may cut
// short (the caller makes up the difference).
void pause_once(double seconds) {
    const double longest_pause = 1.0e9;  // keeps the conversion to time_t defined
    if (seconds > longest_pause) seconds = longest_pause;
    timespec request;
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - request.tv_sec) * 1e9);
    if (request.tv_nsec >= 1000000000L) request.tv_nsec = 999999999L;
    nanosleep(&request, nullptr);
}

}  // namespace

CLOCK_SOURCE::~CLOCK_SOURCE() = default;

double REAL_CLOCK::now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1000000.0;
}

void REAL_CLOCK::sleep(double seconds) {
    if (!(seconds > 0)) return;
    const double target = now() + seconds - 0.01;
    pause_once(seconds);
    for (double left = target - now(); left > 0; left = target - now()) {
        pause_once(left);
    }
}

CLOCK_SOURCE& clock_source() { return *current_clock.load(); }

void set_clock_source(CLOCK_SOURCE* clock) {
    current_clock.store(clock ? clock : &real_clock);
}

double dtime() { return clock_source().now(); }

void ganto_sleep(double seconds) { clock_source().sleep(seconds); }

double dday() {
    const double now = dtime();
    return now - std::fmod(now, 86400.0);
}
