// Shell quoting of values pasted into VBoxManage command lines.
#include "vmcradle/vbox_shell_quote.h"

#include <cctype>

namespace {

bool is_literal_word_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
    case '_': case '-': case '.': case ',': case ':': case '/':
    case '=': case '+': case '@': case '%':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string vbm_quote(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        // The shell still interprets these four inside double quotes, so each gets a backslash:
        // $HOME becomes "\$HOME".
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string vbm_word(const std::string& value) {
    bool literal = true;
    // Read as unsigned char because std::isalnum is undefined for negative values, which bytes
    // above 127 could otherwise give.
    for (unsigned char c : value) {
        if (!is_literal_word_char(c)) {
            literal = false;
            break;
        }
    }
    if (literal) return value;
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes them, adds an escaped
            // quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}
