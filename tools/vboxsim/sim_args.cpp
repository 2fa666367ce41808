// Reading a sub-command's arguments.
#include "tools/vboxsim/sim_args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vboxsim {

// Walks a command's words and converts option values. ARG_READER splits "--option=value" in next
// and parks the value, which the following take_value, or else the next call of next, hands out
// before moving on. The reader refers to the caller's list, which must outlive it.
bool ARG_READER::next(std::string& word) {
    if (has_pending_) {
        // A value glued to an option that takes none stands as a word of its own.
        word = pending_;
        has_pending_ = false;
        return true;
    }
    if (index_ >= args_.size()) return false;
    word = args_[index_++];
    size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        pending_ = word.substr(equals + 1);
        has_pending_ = true;
        word = word.substr(0, equals);
    }
    return true;
}

// "--name=" yields an empty value and leaves the next word alone. A value taken from the list is
// not split at its '='.
bool ARG_READER::take_value(std::string& value) {
    if (has_pending_) {
        value = pending_;
        has_pending_ = false;
        return true;
    }
    if (index_ >= args_.size()) return false;
    value = args_[index_++];
    return true;
}

bool parse_on_off(const std::string& text, bool& value) {
    if (text == "on") {
        value = true;
    } else if (text == "off") {
        value = false;
    } else {
        return false;
    }
    return true;
}

// The digit check bars signs, blanks and "0x", which strtoll would accept; errno catches overflow.
// `value` may be overwritten even when the result is false.
bool parse_number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 && value >= low && value <= high;
}

std::string to_lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace vboxsim
