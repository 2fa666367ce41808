// Line-oriented XML helpers: plain text search for one element in a line or
// message, raw copying of an element from a stream, and escaping for writers.
#include "lib/xml_lines.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/error_numbers.h"
#include "lib/xml_parser.h"

namespace {

// The string form of parse_str cuts values to this size minus one.
constexpr int STRING_VALUE_SIZE = 1024;
// xml_escape's buffer form keeps this many bytes free at the end of `out`.
constexpr int ESCAPE_RESERVE = 8;

struct FREE_DELETER {
    void operator()(char* p) const { std::free(p); }
};
using HEAP_TEXT = std::unique_ptr<char, FREE_DELETER>;

// Reads one whole line, line feed included; false at end of file with
// nothing read.
bool read_line(MIOFILE& in, std::string& line) {
    line.clear();
    for (int c; (c = in._nextc()) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

bool only_whitespace(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// The escaped form of one byte, or null to copy it as it is; `ref` receives
// character references.
const char* escape_of(unsigned char c, char (&ref)[8]) {
    if (c == '&') return "&amp;";
    if (c == '<') return "&lt;";
    if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') {
        std::snprintf(ref, sizeof ref, "&#%d;", c);
        return ref;
    }
    if (c < 0x20 || c == 0x7F) return "";
    return nullptr;
}

}  // namespace

bool parse_bool(const char* text, const char* name, bool& value) {
    if (!std::strstr(text, name)) return false;
    std::string self_closing = std::string("<") + name + "/>";
    std::string self_closing_spaced = std::string("<") + name + " />";
    if (std::strstr(text, self_closing.c_str()) || std::strstr(text, self_closing_spaced.c_str())) {
        value = true;
        return true;
    }
    std::string start_tag = std::string("<") + name + ">";
    const char* p = std::strstr(text, start_tag.c_str());
    if (!p) return false;
    errno = 0;
    long number = std::strtol(p + start_tag.size(), nullptr, 0);
    if (errno == ERANGE) return false;
    value = number != 0;
    return true;
}

bool parse_str(const char* text, const char* pattern, char* out, int size) {
    if (size < 1) return false;
    const char* p = std::strstr(text, pattern);
    if (!p) return false;
    const char* start = std::strchr(p, '>');
    if (!start) return false;
    ++start;
    const char* end = std::strchr(start, '<');
    if (!end) return false;
    size_t n = static_cast<size_t>(end - start);
    if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
    std::memcpy(out, start, n);
    out[n] = 0;
    strip_whitespace(out);
    xml_unescape(out);
    return true;
}

bool parse_str(const char* text, const char* pattern, std::string& out) {
    char buf[STRING_VALUE_SIZE];
    if (!parse_str(text, pattern, buf, sizeof buf)) return false;
    out = buf;
    return true;
}

void parse_attr(const char* attrs, const char* name, char* out, int size) {
    if (size < 1) return;
    out[0] = 0;
    const char* p = std::strstr(attrs, name);
    if (!p) return;
    const char* open = std::strchr(p, '"');
    if (!open) return;
    const char* close = std::strchr(open + 1, '"');
    if (!close) return;
    size_t n = static_cast<size_t>(close - open - 1);
    if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
    std::memcpy(out, open + 1, n);
    out[n] = 0;
}

// Lines are read whole, so a closing tag is found however long its line is.
// Text in front of the closing tag on its line is kept.
int dup_element(FILE* in, const char* name, char** out) {
    MIOFILE stream;
    stream.init_file(in);
    return dup_element(stream, name, out);
}

int dup_element(MIOFILE& in, const char* name, char** out) {
    std::string end_tag = std::string("</") + name + ">";
    // Gathered in a string and copied to the heap once: appending each line
    // to a heap text would cost the length of the text so far every time.
    std::string text = std::string("<") + name + ">\n";
    std::string line;
    while (read_line(in, line)) {
        size_t at = line.find(end_tag);
        if (at == std::string::npos) {
            text += line.c_str();  // a NUL byte ends the line, as it always did
            continue;
        }
        std::string piece = line.substr(0, at);
        if (!only_whitespace(piece)) text += piece.c_str();
        text += end_tag + "\n";
        char* copy = strdup(text.c_str());
        if (!copy) return ERR_MALLOC;
        *out = copy;
        return 0;
    }
    return ERR_XML_PARSE;
}

int strcatdup(char*& p, const char* tail) {
    size_t head_len = p ? std::strlen(p) : 0;
    size_t tail_len = std::strlen(tail);
    char* grown = static_cast<char*>(std::realloc(p, head_len + tail_len + 1));
    if (!grown) {
        std::free(p);
        p = nullptr;
        return ERR_MALLOC;
    }
    std::memcpy(grown + head_len, tail, tail_len + 1);
    p = grown;
    return 0;
}

void xml_unescape(std::string& text) {
    std::string work = text;
    xml_unescape(&work[0]);
    text.assign(work.c_str());
}

void xml_escape(const char* in, char* out, int size) {
    if (size < 1) return;
    int n = 0;
    int limit = size - ESCAPE_RESERVE;
    char ref[8];
    for (const char* p = in; *p && n < limit; ++p) {
        const char* escaped = escape_of(static_cast<unsigned char>(*p), ref);
        if (!escaped) {
            out[n++] = *p;
            continue;
        }
        size_t k = std::strlen(escaped);
        std::memcpy(out + n, escaped, k);
        n += static_cast<int>(k);
    }
    // The reserve holds the longest reference written after the limit.
    assert(n < size);
    out[n] = 0;
}

void xml_escape(const char* in, std::string& out) {
    out.clear();
    char ref[8];
    for (const char* p = in; *p; ++p) {
        const char* escaped = escape_of(static_cast<unsigned char>(*p), ref);
        if (escaped) {
            out += escaped;
        } else {
            out += *p;
        }
    }
}
