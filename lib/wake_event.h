// A flag that one thread (or a signal handler) raises and another waits for
// with a time limit. A self-pipe: raising it is a write of one byte, so it is
// async-signal-safe, and waiting for it is a poll of the reading end.
#ifndef LIB_WAKE_EVENT_H
#define LIB_WAKE_EVENT_H

class WAKE_EVENT {
public:
    // Opens the pipe, both ends non-blocking and close-on-exec. Without one
    // (no descriptors left) the event is never raised and waits only time.
    WAKE_EVENT();
    ~WAKE_EVENT();
    WAKE_EVENT(const WAKE_EVENT&) = delete;
    WAKE_EVENT& operator=(const WAKE_EVENT&) = delete;

    // Marks the event raised; safe in a signal handler and from any thread.
    // Raising it again before it is taken changes nothing.
    void raise();
    // True when the event was raised since it was last taken; lowers it.
    [[nodiscard]] bool take();
    // Blocks until the event is raised, about `seconds` have passed or a
    // signal arrived, whichever comes first (the caller checks which); does
    // not lower it. False when there is nothing to wait on (no pipe, or
    // the poll failed): the caller then waits by other means.
    [[nodiscard]] bool wait_up_to(double seconds) const;

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

#endif
