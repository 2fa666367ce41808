// When the supervision loop asks VirtualBox for the machine's state
// (showvminfo): each call starts a process and a round trip to VBoxSVC,
// 60 ms and more of a volunteer's CPU on Linux, up to a second on Windows.
// The loop learns of a change without asking (the machine's log, its
// process) and asks only when it can learn something.
#ifndef VMCRADLE_POLL_SCHEDULE_H
#define VMCRADLE_POLL_SCHEDULE_H

// The longest the loop goes without asking while nothing changes. It is
// the safety net for what neither the log nor the process shows: another
// tool that unregisters the machine or changes its settings, a VirtualBox
// that stopped answering. None of these needs an answer within seconds;
// 30 s keeps the cost at 120 calls an hour (from 3600), a few hundredths of
// a core even where calls are slow, and still finds a hung VirtualBox
// (3 unanswered calls in a row) within a minute and a half.
constexpr double SAFETY_NET_POLL_INTERVAL = 30;

// Set to anything but "0" or empty, the loop asks every second as it used
// to: for a host on which the machine's log cannot be read.
extern const char POLL_EVERY_SECOND_VARIABLE[];
// Whether the environment asks for a poll every second.
bool poll_every_second_requested();

class POLL_SCHEDULE {
public:
    explicit POLL_SCHEDULE(bool every_second = false) : every_second_(every_second) {}

    // Something happened that the state can tell about: the next look asks.
    void ask_soon() { reason_ = true; }
    // Whether an answer is wanted at once: for a reason given, every second
    // when so made, and on the first look.
    bool due_at_once() const { return reason_ || every_second_ || !asked_once_; }
    // Whether SAFETY_NET_POLL_INTERVAL has passed since the last call, on
    // the monotonic clock.
    bool safety_net_due(double now) const;
    // A call was made at `now`.
    void asked(double now);
    bool every_second() const { return every_second_; }

private:
    bool every_second_;
    bool reason_ = true;
    bool asked_once_ = false;
    double last_asked_ = 0;
};

#endif
