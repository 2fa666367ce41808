// Helpers over the client emulator's parsed report.
#include "tests/support/client_emu_run.h"

// Reads a parsed report's arrays in report order through JSON_VALUE's index operators, so an empty
// array gives an empty list or false.
std::vector<std::string> client_emu_channels(const JSON_VALUE& run) {
    std::vector<std::string> channels;
    const JSON_VALUE& messages = run["messages"];
    for (std::size_t i = 0; i < messages.size(); ++i)
        channels.push_back(messages[i]["channel"].str());
    return channels;
}

// Matches a case-sensitive substring and stops at the first hit; an empty text matches whichever
// event comes first.
bool client_emu_has_event(const JSON_VALUE& run, const std::string& text) {
    const JSON_VALUE& events = run["events"];
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]["text"].str().find(text) != std::string::npos) return true;
    }
    return false;
}
