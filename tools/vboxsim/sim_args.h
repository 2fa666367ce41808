// Reading a sub-command's arguments: "--option value" and "--option=value"
// forms, and the checked conversions of option values.
#ifndef TOOLS_VBOXSIM_SIM_ARGS_H
#define TOOLS_VBOXSIM_SIM_ARGS_H

#include <string>
#include <vector>

namespace vboxsim {

using ARGS = std::vector<std::string>;

class ARG_READER {
public:
    explicit ARG_READER(const ARGS& args, size_t start = 0) : args_(args), index_(start) {}

    bool done() const { return index_ >= args_.size() && !has_pending_; }
    // The next word; an "--option=value" word yields "--option" and keeps
    // the value for take_value.
    bool next(std::string& word);
    // The value of the option just read: the inline one or the next word.
    bool take_value(std::string& value);

private:
    const ARGS& args_;
    size_t index_;
    bool has_pending_ = false;
    std::string pending_;
};

bool parse_on_off(const std::string& text, bool& value);
// A decimal number within [low, high].
bool parse_number(const std::string& text, long long low, long long high, long long& value);
std::string to_lower(std::string text);

}  // namespace vboxsim

#endif
