// The percent-escaped line format of the stand-in's state files.
#include "tools/vboxsim/sim_record.h"

#include <cstdio>
#include <cstdlib>

namespace vboxsim {

namespace {

// Converts between lists of strings and lines of text. format_record escapes each field and joins
// them with blanks, and parse_records splits text into lines and hands them to parse_record, which
// undoes the escaping. Because blanks and control characters inside a field are escaped, a raw
// blank or line feed can serve as a separator. The field helpers then read by index and give an
// empty text or the caller's fallback where a value is absent or malformed.
bool needs_escape(unsigned char c) { return c <= ' ' || c == '%' || c == 0x7f; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string escape_field(const std::string& text) {
    // An empty field needs a visible mark, or two blanks would meet. It cannot be confused with
    // data: the text "%-" itself is written as "%25-".
    if (text.empty()) return "%-";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up are not negative: they would otherwise pass the c <= '
    // ' test and print as more than two hex digits.
    for (unsigned char c : text) {
        if (needs_escape(c)) {
            // Room for the percent sign, two digits and the terminating null: a blank becomes
            // "%20".
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape_field(const std::string& field) {
    if (field == "%-") return std::string();
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Both digits must lie inside the field. A cut-off or malformed escape such as "%4" or
        // "%zz" is kept literally.
        if (field[i] == '%' && i + 2 < field.size()) {
            int high = hex_value(field[i + 1]);
            int low = hex_value(field[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string format_record(const RECORD& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ' ';
        line += escape_field(fields[i]);
    }
    line += '\n';
    return line;
}

RECORD parse_record(const std::string& line) {
    RECORD fields;
    size_t start = 0;
    for (;;) {
        size_t blank = line.find(' ', start);
        // For the last field blank is npos; the count is then far too large, and substr cuts it to
        // the end of the line.
        fields.push_back(unescape_field(line.substr(start, blank - start)));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return fields;
}

std::vector<RECORD> parse_records(const std::string& text) {
    std::vector<RECORD> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A carriage return that belongs to the data is stored as "%0D", so a raw one here can
        // only come from the line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) records.push_back(parse_record(line));
        start = end + 1;
    }
    return records;
}

const std::string& field(const RECORD& record, size_t index) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string empty;
    return index < record.size() ? record[index] : empty;
}

long long field_int(const RECORD& record, size_t index, long long fallback) {
    const std::string& text = field(record, index);
    if (text.empty()) return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The number must fill the whole field: "12x" gives the fallback, not 12.
    return (end && *end == '\0') ? value : fallback;
}

double field_double(const RECORD& record, size_t index, double fallback) {
    const std::string& text = field(record, index);
    if (text.empty()) return fallback;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    return (end && *end == '\0') ? value : fallback;
}

std::string number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

}  // namespace vboxsim
