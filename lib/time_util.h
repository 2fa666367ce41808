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

// The clock in use; the real clock unless a test installed another.
CLOCK_SOURCE& clock_source();
// Installs `clock` (not owned; it must outlive its use). nullptr restores the
// real clock. Safe to call while another thread reads the clock.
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
