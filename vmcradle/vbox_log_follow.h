// Following every byte VirtualBox appends to the machine's execution log,
// for the lines in which VirtualBox itself says that the machine's state
// changed. Such a line is a reason to ask VirtualBox for the state, never
// the state itself: VirtualBox also logs 'Paused' when a fatal error (a
// full disk, say) stops the machine.
#ifndef VMCRADLE_VBOX_LOG_FOLLOW_H
#define VMCRADLE_VBOX_LOG_FOLLOW_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

struct VM_LOG_COPY_STATE;

// Reads every complete line that the slot's copy of the log gained since the
// last call, each once: a copy made again of the same log holds the same
// first bytes, so reading goes on where it stopped; another log (a new file:
// a new machine run) or one cut shorter is read from its start. A line still
// without its line end waits for the next call. Nothing is read while the
// copy is not current.
class LOG_LINE_READER {
public:
    // A line longer than `longest_kept_line` is kept only as far as needed
    // to tell that it is longer.
    explicit LOG_LINE_READER(std::size_t longest_kept_line)
        : longest_kept_line_(longest_kept_line) {}

    // Hands each line completed since the last call, without its line end,
    // to `take`, in order; `whole` is false for a line cut at the limit.
    void read(const VM_LOG_COPY_STATE& copy,
              const std::function<void(const std::string& line, bool whole)>& take);

private:
    std::size_t longest_kept_line_;
    // The log read (device and inode) and how far.
    bool started_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    // The start of the line not yet ended.
    std::string partial_;
};

// True for a line of the execution log (without its line end) in which
// VirtualBox reports a state change: "Console: Machine state changed to
// '<State>'", "Changing the VM state from '<A>' to '<B>'" (with 4.x's
// trailing period) or "!!         VCPU<n>: Guru Meditation ...". The words
// must follow the time stamp at the start of the line and its one blank,
// so that no guest log line ("... VMMDev: Guest Log: <guest text>") can
// pass for one.
[[nodiscard]] bool is_state_change_line(const std::string& line);

class VBOX_LOG_FOLLOWER {
public:
    // Reads what the slot's copy of the log gained since the last call (all
    // of it for a new log, a new machine run's) and returns how many state-change lines it
    // completed; the last of them goes to `last_change`. A line still without its line end waits
    // for the next call. Nothing is read while the copy is not current.
    int follow(const VM_LOG_COPY_STATE& copy, std::string& last_change);

private:
    // No state-change line is longer; the rest of a longer line is not kept.
    LOG_LINE_READER lines_{512};
};

#endif
