// Time and waiting, behind a replaceable clock so that code which waits for
// seconds or minutes can be tested in milliseconds. Two readings: the wall
// clock, for log stamps and file times only (it jumps when the host's clock
// is set), and the steady clock, on which every interval, deadline and wait
// is measured.
#ifndef LIB_TIME_UTIL_H
#define LIB_TIME_UTIL_H

class WAKE_EVENT;

// Where dtime(), monotonic_time(), ganto_sleep() and wait_for_wake() get
// the time and do their waiting.
struct CLOCK_SOURCE {
    virtual ~CLOCK_SOURCE();
    // Wall-clock seconds since the Unix epoch.
    virtual double now() = 0;
    // Steady seconds from an arbitrary origin (above 0): never set, never
    // going back.
    virtual double monotonic() = 0;
    // Waits `seconds` of the steady clock (nothing for zero, negative or NaN).
    virtual void sleep(double seconds) = 0;
    // Waits as sleep() does, but returns as soon as `wake` is raised: true
    // when it was (it is taken, so lowered again), false when the time ran
    // out. This default sleeps the whole time, then looks.
    virtual bool wait(double seconds, WAKE_EVENT& wake);
};

// The system clocks: gettimeofday for the wall clock, CLOCK_MONOTONIC for
// the steady one. Its waits survive signals: an interrupted pause resumes
// for the time still left, and it never returns early.
struct REAL_CLOCK : CLOCK_SOURCE {
    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;
    bool wait(double seconds, WAKE_EVENT& wake) override;
};

// For end-to-end tests only: the real clocks run `scale` times faster, so
// that a program waiting out minutes does so in seconds. now() starts at the
// real time and then gains (a jump of the real wall clock shows as it is);
// a wait of s seconds takes s / scale real seconds.
class SCALED_CLOCK : public CLOCK_SOURCE {
public:
    explicit SCALED_CLOCK(double scale);
    double now() override;
    double monotonic() override;
    void sleep(double seconds) override;
    bool wait(double seconds, WAKE_EVENT& wake) override;

private:
    // Real steady seconds since the clock was made.
    double real_seconds_since_origin();

    REAL_CLOCK real_;
    double scale_;
    double origin_;
};

// The test-only environment variable that speeds up the clock of the
// wrapper, the client emulator and the VirtualBox stand-in alike: clock
// seconds per real second. Unset (or not a number above 0) means real time,
// and the programs behave exactly as without it.
extern const char TEST_TIME_SCALE_ENV[];
// Its value as read once at the first use of the clock; 1 without it.
double test_time_scale();

// The clock in use: the real clock (sped up by TEST_TIME_SCALE_ENV when a
// test set it) unless a test installed another.
CLOCK_SOURCE& clock_source();
// Installs `clock` (not owned; it must outlive its use). nullptr restores the
// default clock. Safe to call while another thread reads the clock.
void set_clock_source(CLOCK_SOURCE* clock);

// Installs a clock for the lifetime of a scope, then restores the real one.
class SCOPED_CLOCK {
public:
    explicit SCOPED_CLOCK(CLOCK_SOURCE& clock) { set_clock_source(&clock); }
    ~SCOPED_CLOCK() { set_clock_source(nullptr); }
    SCOPED_CLOCK(const SCOPED_CLOCK&) = delete;
    SCOPED_CLOCK& operator=(const SCOPED_CLOCK&) = delete;
};

// Wall-clock seconds since the epoch, microsecond resolution (through
// clock_source()). For stamps and file times; never for measuring time.
double dtime();
// Steady seconds (through clock_source()), for every interval and deadline.
double monotonic_time();
// Sleeps `seconds` of the steady clock (through clock_source()); with the
// real clock it is not cut short by signals such as the runtime's 0.1-second
// SIGALRM.
void ganto_sleep(double seconds);
// Waits up to `seconds` of the steady clock for `wake` (through
// clock_source()); true when it was raised, and it is then lowered.
[[nodiscard]] bool wait_for_wake(double seconds, WAKE_EVENT& wake);
// Start of the current day (UTC): dtime() less its remainder modulo 86400.
double dday();

// A moment `seconds` ahead on the steady clock, for waits with a limit.
class DEADLINE {
public:
    explicit DEADLINE(double seconds) : at_(monotonic_time() + seconds) {}
    // Steady seconds still to go; 0 or less once it has come.
    [[nodiscard]] double left() const { return at_ - monotonic_time(); }
    [[nodiscard]] bool passed() const { return left() <= 0; }

private:
    double at_;
};

#endif
