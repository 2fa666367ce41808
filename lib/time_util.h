// Wall-clock time and sleeping, behind a replaceable clock so that code which
// waits for seconds or minutes can be tested in milliseconds.
#ifndef LIB_TIME_UTIL_H
#define LIB_TIME_UTIL_H

// Where dtime() and ganto_sleep() get the time and do their waiting.
struct CLOCK_SOURCE {
    virtual ~CLOCK_SOURCE();
    // Seconds since the Unix epoch.
    virtual double now() = 0;
    // Waits about `seconds` (nothing for zero, negative or NaN).
    virtual void sleep(double seconds) = 0;
};

// The system clock. Its sleep survives signals: an interrupted pause resumes
// for the time still left, and it never returns more than 0.01 s early.
struct REAL_CLOCK : CLOCK_SOURCE {
    double now() override;
    void sleep(double seconds) override;
};

// For end-to-end tests only: the real clock run `scale` times faster, so
// that a program waiting out minutes does so in seconds. now() starts at the
// real time and then gains; sleep(s) waits s / scale real seconds.
class SCALED_CLOCK : public CLOCK_SOURCE {
public:
    explicit SCALED_CLOCK(double scale);
    double now() override;
    void sleep(double seconds) override;

private:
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

// Seconds since the epoch, microsecond resolution (through clock_source()).
double dtime();
// Sleeps about `seconds` (through clock_source()); with the real clock it is
// not cut short by signals such as the runtime's 0.1-second SIGALRM.
void ganto_sleep(double seconds);
// Start of the current day (UTC): dtime() less its remainder modulo 86400.
double dday();

#endif
