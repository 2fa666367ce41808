// Actions typed on standard input while the job runs, read without ever
// blocking the emulator's loop.
#ifndef TOOLS_CLIENT_EMU_EMU_STDIN_H
#define TOOLS_CLIENT_EMU_EMU_STDIN_H

#include <string>
#include <vector>

#include "tools/client-emu/emu_options.h"

class STDIN_COMMANDS {
public:
    // `automatic` reads standard input when it is the terminal of the
    // foreground process group.
    explicit STDIN_COMMANDS(STDIN_MODE mode);

    bool active() const { return active_; }
    // Waits up to `seconds` (less when input arrives) and appends the
    // complete lines read. Without input to read it just sleeps.
    void wait(double seconds, std::vector<std::string>& lines);

private:
    bool active_ = false;
    std::string partial_;
};

#endif
