// What one client-emulator session of an end-to-end test produced: the
// emulator's exit status and output, and its JSON report read into runs,
// messages and outcomes.
#ifndef TESTS_SUPPORT_E2E_SESSION_H
#define TESTS_SUPPORT_E2E_SESSION_H

#include <string>
#include <vector>

#include "tests/support/e2e_json.h"

// One message the emulated client took from the job.
struct E2E_MESSAGE {
    double time = 0;      // seconds since the session started
    std::string channel;  // "status_out", "trickle_out" or "gfx_out"
    std::string text;
};

struct E2E_SESSION {
    int emu_status = -1;     // the emulator's exit status; -1 when it had to be killed
    std::string emu_output;  // what it printed on both streams
    JSON_VALUE report;       // null when no report was written
    std::string report_error;

    std::size_t run_count() const { return report["runs"].size(); }
    JSON_VALUE run(std::size_t index) const { return report["runs"][index]; }
    JSON_VALUE last_run() const;
    // The wrapper's exit status in run `index` (-1 when it ended by a signal).
    int exit_status(std::size_t index) const;
    int last_exit_status() const;
    // "success", "temporary_exit", "error", "crashed", "killed", ...
    std::string outcome(std::size_t index) const;
    // The messages of run `index`, all or those of one channel.
    std::vector<E2E_MESSAGE> messages(std::size_t index, const std::string& channel = "") const;
    // The time at which the control request `request` ("suspend", ...) of
    // run `index` was taken by the job; -1 when it never was.
    double control_taken(std::size_t index, const std::string& request) const;
    double control_sent(std::size_t index, const std::string& request) const;
    // The progress of run `index` as its status messages told it: each
    // value that differs from the one before, in order (-1 for a message
    // without one), and the highest (0 when none told any).
    std::vector<double> fractions(std::size_t index) const;
    double highest_fraction(std::size_t index) const;
    // The progress of the first loop report of run `index` (the report before
    // the loop, with the machine's process id, carries no progress yet); -1
    // when there is none.
    double first_loop_fraction(std::size_t index) const;
    // The contents of the trickle-ups the client picked up in run `index`.
    std::vector<std::string> trickles(std::size_t index) const;
    // Everything a failure message should show about the session.
    std::string describe() const;
};

// The number in <element>...</element> of a message, or `fallback`.
double message_number(const std::string& text, const std::string& element, double fallback = -1);
// True when the message has the element (<element/> or <element>...).
bool message_has(const std::string& text, const std::string& element);

#endif
