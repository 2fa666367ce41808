// What the person running the emulator sees: on a terminal a live status
// line (progress bar, CPU and elapsed time, machine process id, traffic)
// with each event printed above it; otherwise plain timestamped lines; at
// the end a summary of every run and where the logs are.
#ifndef TOOLS_CLIENT_EMU_EMU_DISPLAY_H
#define TOOLS_CLIENT_EMU_EMU_DISPLAY_H

#include <cstdio>
#include <string>

#include "tools/client-emu/emu_options.h"
#include "tools/client-emu/emu_record.h"

class EMU_DISPLAY {
public:
    // `automatic` becomes the live line when `out` is a terminal.
    EMU_DISPLAY(DISPLAY_MODE mode, std::FILE* out);

    // One thing that happened at `time` (seconds since the start).
    void event(double time, int run, const std::string& text);
    // The job's state at `time`: the live line is redrawn when it changed;
    // plain output gets a progress line every 10 seconds.
    void progress(double time, const RUN_RECORD& run, const std::string& state);
    // The summary of the session.
    void summary(const SESSION_RECORD& session, const std::string& report_path);

private:
    void clear_live_line();
    std::string status_text(double time, const RUN_RECORD& run, const std::string& state) const;

    DISPLAY_MODE mode_;
    std::FILE* out_;
    std::string live_line_;  // what the live line shows now; empty when cleared
    double next_plain_progress_ = 10;
};

// "H:MM:SS" of a number of seconds.
std::string format_duration(double seconds);
// "512 B", "1.5 kB", "2.0 MB", ...
std::string format_bytes(double bytes);

#endif
