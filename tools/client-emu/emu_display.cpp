// The emulator's display.
#include "tools/client-emu/emu_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "tools/client-emu/emu_outcome.h"

namespace {

// Shows a person how the runs are going and sums them up at the end. The constructor settles
// automatic mode as live or plain, depending on whether the output is a terminal. In live mode
// progress() redraws one line in place and live_line_ remembers what stands there; event() and
// summary() wipe it before printing, and so must any new output. In plain mode progress() prints a
// whole line about every ten seconds instead. Quiet mode drops events and progress but still
// prints the summary.
constexpr int BAR_WIDTH = 20;

// Joins the clock time of printing with the session time passed in, as in "14:03:07 [+   12.5s]
// run 2: ". If the local time cannot be had, the clock part stays empty.
std::string clock_prefix(double time, int run) {
    std::time_t now = std::time(nullptr);
    char hms[16] = "";
    std::tm local;
    if (localtime_r(&now, &local)) std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s [+%7.1fs] run %d: ", hms, time, run);
    return buf;
}

std::string progress_bar(double fraction) {
    // The limits keep `filled` between 0 and BAR_WIDTH; outside them one of the two string lengths
    // would be negative and turn into a huge size. A fraction of 0.33 gives 7.1, so 7 marks and 13
    // dots.
    double f = std::min(1.0, std::max(0.0, fraction));
    int filled = static_cast<int>(f * BAR_WIDTH + 0.5);
    return "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "]";
}

// 0 when `out` is no terminal (nothing to fit).
std::size_t terminal_width(std::FILE* out) {
    struct winsize size;
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

std::string at_time(double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", time);
    return text;
}

// What the run went through, in one line: the client's requests the job
// took, its checkpoints and a restore of its snapshot.
std::string run_story(const RUN_RECORD& run) {
    std::vector<std::string> parts;
    std::string requests;
    for (const CONTROL_RECORD& c : run.controls) {
        // A negative time marks a request that the job did not take, which has no place in the
        // story.
        if (c.taken < 0) continue;
        requests += (requests.empty() ? "" : ", ") + c.request + " at " + at_time(c.taken);
    }
    if (!requests.empty()) parts.push_back(requests);
    if (run.outcome.restored_snapshot) parts.push_back("machine restored from its snapshot");
    const std::size_t count = run.checkpoints.size();
    if (count == 1) parts.push_back("checkpoint at " + at_time(run.checkpoints[0].time));
    if (count > 1) {
        parts.push_back(std::to_string(count) + " checkpoints, the first at " +
                        at_time(run.checkpoints[0].time) + ", the last at " +
                        at_time(run.checkpoints.back().time));
    }
    std::string story;
    for (const std::string& part : parts) story += (story.empty() ? "" : "; ") + part;
    return story;
}

// A job that finished is done whole, though the guest may have powered off
// before the wrapper reported its last progress.
std::string progress_text(const RUN_RECORD& run) {
    char text[96];
    double reported = run.last_status.fraction_done * 100;
    // A successful run that last reported 97.3 reads "100% (job done; last reported 97.3%)"; in
    // other cases the reported figure stands alone.
    if (run.outcome.kind == RUN_END::success && reported < 100) {
        std::snprintf(text, sizeof text, "100%% (job done; last reported %.1f%%)", reported);
    } else {
        std::snprintf(text, sizeof text, "%.1f%%", reported);
    }
    return text;
}

}  // namespace

std::string format_duration(double seconds) {
    // Parts of a second are cut off, and zero, negative or NaN input gives 0:00:00. 3725.9 becomes
    // 3725 and prints as 1:02:05; hours run on past 24.
    long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string format_bytes(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // Steps are of 1000, not 1024: 1234567 is divided twice and prints as "1.2 MB". The limit of 4
    // keeps the index inside `units`, so larger amounts stay in TB.
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return buf;
}

EMU_DISPLAY::EMU_DISPLAY(DISPLAY_MODE mode, std::FILE* out) : mode_(mode), out_(out) {
    // Settled once here, so the other methods need to tell apart only live, plain and quiet.
    if (mode_ == DISPLAY_MODE::automatic) {
        mode_ = isatty(fileno(out)) ? DISPLAY_MODE::live : DISPLAY_MODE::plain;
    }
}

void EMU_DISPLAY::clear_live_line() {
    if (live_line_.empty()) return;
    // The carriage return goes back to the first column and the escape sequence erases from there
    // to the end of the line.
    std::fputs("\r\033[K", out_);
    live_line_.clear();
}

void EMU_DISPLAY::event(double time, int run, const std::string& text) {
    if (mode_ == DISPLAY_MODE::quiet) return;
    // Without this the event would be written onto the end of the live line. As live_line_ is then
    // empty, the next progress() call draws the line again even if its text has not changed.
    clear_live_line();
    std::fprintf(out_, "%s%s\n", clock_prefix(time, run).c_str(), text.c_str());
    std::fflush(out_);
}

std::string EMU_DISPLAY::status_text(double time, const RUN_RECORD& run,
                                     const std::string& state) const {
    const STATUS_FIGURES& f = run.last_status;
    char buf[256];
    // Elapsed time goes on from the base the run began with: a base of 100, a start at 40 and a
    // time of 55 give 115 seconds, shown as 0:01:55.
    std::snprintf(buf, sizeof buf, "%s %5.1f%%  cpu %s  elapsed %s",
                  progress_bar(f.fraction_done).c_str(), f.fraction_done * 100,
                  format_duration(f.current_cpu_time).c_str(),
                  format_duration(run.elapsed_base + time - run.started).c_str());
    std::string text = buf;
    // The process id and the traffic are left out while they are 0, which keeps the line short.
    if (f.other_pid != 0) text += "  vm " + std::to_string(f.other_pid);
    if (f.bytes_sent != 0 || f.bytes_received != 0) {
        text += "  net " + format_bytes(f.bytes_sent) + " up " + format_bytes(f.bytes_received) +
                " down";
    }
    return text + "  " + state;
}

void EMU_DISPLAY::progress(double time, const RUN_RECORD& run, const std::string& state) {
    if (mode_ == DISPLAY_MODE::quiet) return;
    if (mode_ == DISPLAY_MODE::plain) {
        if (time < next_plain_progress_ || !run.last_status.seen) return;
        // The next line is due at the next full ten seconds, not ten seconds from now: one printed
        // at 23.4 sets 30, so late calls do not add up to a drift.
        next_plain_progress_ = std::floor(time / 10) * 10 + 10;
        std::fprintf(out_, "%s%s\n", clock_prefix(time, run.number).c_str(),
                     status_text(time, run, state).c_str());
        std::fflush(out_);
        return;
    }
    std::string text = "run " + std::to_string(run.number) + " " + status_text(time, run, state);
    // On 80 columns the text is cut to 79, because writing in the last column can already make a
    // terminal wrap. A width of 0 means no cut.
    std::size_t width = terminal_width(out_);
    // A line longer than the terminal would wrap and no longer be redrawn in place.
    if (width > 0 && text.size() >= width) text.resize(width - 1);
    // Compared after the cut, so a change beyond the right edge causes no redraw.
    if (text == live_line_) return;
    std::fprintf(out_, "\r\033[K%s", text.c_str());
    // The live line ends without a newline, so unless flushed it could sit in the buffer unseen.
    std::fflush(out_);
    live_line_ = text;
}

void EMU_DISPLAY::summary(const SESSION_RECORD& session, const std::string& report_path) {
    // Needed here because the last progress() call may have left its line standing without a
    // newline.
    clear_live_line();
    std::fprintf(out_, "\nSummary of %zu run%s in %s:\n", session.runs.size(),
                 session.runs.size() == 1 ? "" : "s", session.slot.c_str());
    for (const RUN_RECORD& run : session.runs) {
        std::fprintf(out_, "  run %d (pid %d, %.1f s): %s\n", run.number, run.pid,
                     run.ended - run.started, run.outcome.meaning.c_str());
        std::string story = run_story(run);
        if (!story.empty()) std::fprintf(out_, "    %s\n", story.c_str());
        if (!run.outcome.error_line.empty()) {
            std::fprintf(out_, "    cause: %s\n", run.outcome.error_line.c_str());
        }
        if (!run.outcome.failed_command.empty()) {
            std::fprintf(out_, "    failed command: %s\n", run.outcome.failed_command.c_str());
        }
        for (const std::string& cause : run.machine_causes) {
            std::fprintf(out_, "    machine log: %s\n", cause.c_str());
        }
        // With no status report received, the figures would be mere starting values, so the line
        // is left out.
        if (run.last_status.seen) {
            std::fprintf(out_, "    last progress %s, CPU time %s\n", progress_text(run).c_str(),
                         format_duration(run.last_status.current_cpu_time).c_str());
        }
        if (!run.warnings.empty()) {
            std::fprintf(out_, "    warnings (from the wrapper's log and the slot):\n");
            for (const std::string& w : run.warnings) std::fprintf(out_, "      %s\n", w.c_str());
        }
    }
    if (session.timed_out) std::fprintf(out_, "  the session timed out\n");
    if (session.interrupted) std::fprintf(out_, "  the session was interrupted\n");
    std::string logs;
    for (const std::string& log : session.logs) logs += (logs.empty() ? "" : ", ") + log;
    std::fprintf(out_, "  logs: %s\n", logs.empty() ? "none written" : logs.c_str());
    if (!report_path.empty()) std::fprintf(out_, "  report: %s\n", report_path.c_str());
    std::fflush(out_);
}
