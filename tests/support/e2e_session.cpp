// Reading a client-emulator session report.
#include "tests/support/e2e_session.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The first control of `run` for `request`; a null value when there is none.
JSON_VALUE find_control(const JSON_VALUE& run, const std::string& request) {
    JSON_VALUE controls = run["controls"];
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i]["request"].str() == request) return controls[i];
    }
    return JSON_VALUE();
}

}  // namespace

JSON_VALUE E2E_SESSION::last_run() const {
    // Index 0 of an empty report gives a null value and keeps the unsigned count - 1 from wrapping
    // around.
    std::size_t count = run_count();
    return run(count == 0 ? 0 : count - 1);
}

int E2E_SESSION::exit_status(std::size_t index) const {
    // A run that is not in the report, or one whose status is not a number, also gives -1.
    return run(index)["exit_status"].integer(-1);
}

int E2E_SESSION::last_exit_status() const { return last_run()["exit_status"].integer(-1); }

std::string E2E_SESSION::outcome(std::size_t index) const { return run(index)["outcome"].str(); }

std::vector<E2E_MESSAGE> E2E_SESSION::messages(std::size_t index,
                                               const std::string& channel) const {
    std::vector<E2E_MESSAGE> out;
    // operator[] returns by value; binding the temporary to a const reference keeps it, and
    // through it the document, alive to the end of the function.
    const JSON_VALUE& list = run(index)["messages"];
    for (std::size_t i = 0; i < list.size(); ++i) {
        E2E_MESSAGE m{list[i]["time"].num(), list[i]["channel"].str(), list[i]["text"].str()};
        if (channel.empty() || m.channel == channel) out.push_back(m);
    }
    return out;
}

double E2E_SESSION::control_taken(std::size_t index, const std::string& request) const {
    // An unknown request gives a null control, whose "taken" is null in turn, so it ends in the
    // same -1 as a control without a number there.
    return find_control(run(index), request)["taken"].num(-1);
}

double E2E_SESSION::control_sent(std::size_t index, const std::string& request) const {
    return find_control(run(index), request)["sent"].num(-1);
}

std::vector<double> E2E_SESSION::fractions(std::size_t index) const {
    std::vector<double> seen;
    for (const E2E_MESSAGE& m : messages(index, "status_out")) {
        double fraction = message_number(m.text, "fraction_done");
        // Only neighbours are compared: 0.1, 0.1, 0.2, 0.1 gives 0.1, 0.2, 0.1, so a fall in
        // progress stays visible.
        if (seen.empty() || seen.back() != fraction) seen.push_back(fraction);
    }
    return seen;
}

double E2E_SESSION::highest_fraction(std::size_t index) const {
    double highest = 0;
    for (const E2E_MESSAGE& m : messages(index, "status_out")) {
        // The fallback is 0 here, not the usual -1, to match the starting value.
        highest = std::max(highest, message_number(m.text, "fraction_done", 0));
    }
    return highest;
}

double E2E_SESSION::first_loop_fraction(std::size_t index) const {
    for (const E2E_MESSAGE& m : messages(index, "status_out")) {
        // A report with other_pid comes from before the loop and is skipped. The search ends at
        // the first one without it, even if that one has no fraction_done and so gives -1.
        if (!message_has(m.text, "other_pid")) return message_number(m.text, "fraction_done");
    }
    return -1;
}

std::vector<std::string> E2E_SESSION::trickles(std::size_t index) const {
    std::vector<std::string> contents;
    const JSON_VALUE& list = run(index)["trickles"];
    for (std::size_t i = 0; i < list.size(); ++i) contents.push_back(list[i]["content"].str());
    return contents;
}

std::string E2E_SESSION::describe() const {
    std::string text = "client-emu exit status " + std::to_string(emu_status) + "\n";
    if (!report_error.empty()) text += "report: " + report_error + "\n";
    for (std::size_t i = 0; i < run_count(); ++i) {
        // Runs are numbered from 1 in the text, so "run 1" is run(0).
        text += "run " + std::to_string(i + 1) + ": " + run(i)["outcome"].str() + ", " +
                run(i)["meaning"].str() + "\n";
    }
    const std::size_t limit = 6000;
    text += "client-emu output:\n";
    // Keeps the end of a long output: of 6500 bytes the last 6000 are shown after "...".
    text += emu_output.size() > limit ? "..." + emu_output.substr(emu_output.size() - limit)
                                      : emu_output;
    return text;
}

double message_number(const std::string& text, const std::string& element, double fallback) {
    std::string open = "<" + element + ">";
    std::string::size_type at = text.find(open);
    if (at == std::string::npos) return fallback;
    // strtod stops at the first character that cannot belong to the number, so
    // "<fraction_done>0.25</fraction_done>" gives 0.25 without a search for the closing tag.
    const char* start = text.c_str() + at + open.size();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    // strtod leaves end at start when it finds no number, which tells an empty element from a real
    // 0.
    return end == start ? fallback : value;
}

bool message_has(const std::string& text, const std::string& element) {
    return text.find("<" + element + ">") != std::string::npos ||
           text.find("<" + element + "/>") != std::string::npos;
}
