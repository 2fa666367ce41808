// The report's JSON writer.
#include "tools/client-emu/emu_json.h"

#include <cmath>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text is refused before its later bytes are read.
    if (n == 0 || i + n > s.size()) return 0;
    // Each following byte must have the form 10xxxxxx, that is 0x80 to 0xBF.
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;  // overlong forms, surrogates, beyond U+10FFFF
    }
    return n;
}

void append_escaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

}  // namespace

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') {
            append_escaped(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = utf8_length(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

// Indents by the number of open containers, two blanks each.
void JSON_WRITER::newline() {
    out_ += '\n';
    out_.append(first_.size() * 2, ' ');
}

// Puts the separator before a key, an array element or a top-level value. A value right after a
// key gets none, because key() has already written the comma and line break.
void JSON_WRITER::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
}

void JSON_WRITER::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}

void JSON_WRITER::end_object() {
    // Must match a begin_object(), since back() needs an open container.
    bool empty = first_.back();
    first_.pop_back();
    // The level is popped first, so the brace lines up with the line that opened it; an empty
    // object stays "{}".
    if (!empty) newline();
    out_ += '}';
    // Closing the outermost object ends the text with a line break.
    if (first_.empty()) out_ += '\n';
}

void JSON_WRITER::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void JSON_WRITER::end_array() {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += ']';
}

void JSON_WRITER::key(const char* name) {
    before_value();
    out_ += json_quote(name) + ": ";
    after_key_ = true;
}

void JSON_WRITER::value(const std::string& text) {
    before_value();
    out_ += json_quote(text);
}

void JSON_WRITER::value(double number) {
    // Tested before before_value(), because null() calls that itself and a second call would write
    // a second separator.
    if (!std::isfinite(number)) return null();
    before_value();
    char buf[64];
    // 17 significant digits let a double be read back exactly, at the price of output such as
    // 0.10000000000000001 for 0.1.
    std::snprintf(buf, sizeof buf, "%.17g", number);
    out_ += buf;
}

void JSON_WRITER::value(int number) {
    before_value();
    out_ += std::to_string(number);
}

void JSON_WRITER::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void JSON_WRITER::null() {
    before_value();
    out_ += "null";
}

// The sign is tested before the separator is written, as null() writes its own. A time of 1.5 is
// written as 1.500.
void JSON_WRITER::time(double seconds) {
    if (seconds < 0) return null();
    before_value();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    out_ += buf;
}
