// The words of VBoxManage command lines: quoting values in, reading words out.
#include "vmcradle/vbox_command_words.h"

#include <cstring>

namespace {

// Characters the shell takes literally outside quotes, in any word but the
// first (there "=" would make an assignment).
bool is_literal_word_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_':
        case '-':
        case '.':
        case ',':
        case ':':
        case '/':
        case '=':
        case '+':
        case '@':
        case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string vbm_quote(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string vbm_word(const std::string& value) {
    bool literal = true;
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
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

namespace {

// Reads the quoted text that starts after the quote at `at` onto `word`;
// `at` then stands on the closing quote. False for an unended quote, and
// for an expansion in double quotes.
bool read_quoted(const std::string& line, std::string::size_type& at, std::string& word) {
    const char quote = line[at];
    if (quote == '\'') {
        std::string::size_type end = line.find('\'', at + 1);
        if (end == std::string::npos) return false;
        word.append(line, at + 1, end - at - 1);
        at = end;
        return true;
    }
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') return true;
        if (c == '$' || c == '`') return false;
        if (c == '\\' && at + 1 < line.size()) {
            const char next = line[at + 1];
            // A backslash before a line feed joins lines, even here.
            if (next == '\n') return false;
            if (std::strchr("\"\\$`", next)) c = line[++at];
        }
        word += c;
    }
    return false;
}

}  // namespace

bool split_command_words(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    // No argument can carry a NUL byte.
    if (line.find('\0') != std::string::npos) return false;
    std::string word;
    bool in_word = false;
    for (std::string::size_type at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'' || c == '"') {
            if (!read_quoted(line, at, word)) return false;
        } else if (c == '\\') {
            if (at + 1 >= line.size() || line[at + 1] == '\n') return false;
            word += line[++at];
        } else if (is_literal_word_char(static_cast<unsigned char>(c)) &&
                   !(c == '=' && words.empty())) {
            word += c;
        } else {
            return false;
        }
    }
    if (in_word) words.push_back(word);
    return true;
}
