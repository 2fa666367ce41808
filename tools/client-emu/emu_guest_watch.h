// What the emulator reads in the slot while a run goes on: the wrapper's
// log (each value it ignored or refused, the completion trigger seen) and
// the machine's log copy VBox.log (the guest's lines, the firmware finding
// no bootable device, the hypervisor's own cause of a failed start), and
// whether the guest shows any sign of life.
#ifndef TOOLS_CLIENT_EMU_EMU_GUEST_WATCH_H
#define TOOLS_CLIENT_EMU_EMU_GUEST_WATCH_H

#include <functional>
#include <set>
#include <string>

#include "tools/client-emu/emu_record.h"

// A wrapper log line that tells of a value the wrapper will not use, or of
// a guest file it dropped; the text after the line's prefix, else empty.
std::string ignored_value_text(const std::string& log_line);

class GUEST_WATCH {
public:
    using TELL = std::function<void(const std::string&)>;

    // A new run in `slot`; `previous` is the run before it (or null), from
    // whose last checkpoint the run's elapsed time carries on.
    void begin(const std::string& slot, RUN_RECORD& run, const RUN_RECORD* previous,
               double life_sign_limit);
    // Looks at the slot (once a second at most); tells what it finds. True
    // when the run should be aborted: its guest cannot boot.
    bool look(double now, RUN_RECORD& run, const TELL& tell);
    // Reads what the run wrote up to its end.
    void finish(RUN_RECORD& run);
    // "completion file seen: ending in 54 s", or empty.
    std::string state(double now) const;

private:
    void read_wrapper_log(double now, RUN_RECORD& run, const TELL& tell);
    void read_machine_log(RUN_RECORD& run, const TELL& tell);
    bool shared_changed() const;

    std::string slot_;
    long log_offset_ = 0;
    long vm_log_offset_ = 0;
    std::string log_partial_;
    std::string vm_log_partial_;
    std::set<std::string> slot_names_;
    double next_look_ = 0;
    double started_ = 0;
    double life_sign_limit_ = 0;
    double completion_ends_ = -1;
    bool alive_ = false;
    bool silence_told_ = false;
    bool no_boot_ = false;
    bool abort_asked_ = false;
};

#endif
