// Fuzz entry for the line-oriented XML helpers and the text helpers of the
// parser: every helper on one name and one text, checking buffer limits and
// that the character and string forms of a helper agree.
#ifndef FUZZ_XML_LINES_ENTRY_H
#define FUZZ_XML_LINES_ENTRY_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/xml_lines.h"
#include "lib/xml_parser.h"

namespace fuzz_xml_lines {

// Splits one fuzz input into a buffer size, a name and a text, then passes them through groups of
// checks on the XML helpers. A check returns null when its rule holds or a fixed message when it
// is broken, and the first message ends the run and goes back to the caller. The last step, a
// shift within a buffer, has no result to check and only exercises the helper.
constexpr size_t NAME_MAX_LENGTH = 64;

inline std::vector<char> c_text(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return buf;
}

// strnlen looks at no more than size bytes and returns size when it meets no NUL, so an
// unterminated buffer gives false without being read past its end.
inline bool terminated_within(const std::vector<char>& buf, size_t size) {
    return strnlen(buf.data(), size) < size;
}

inline const char* search_helpers(const std::string& name, const std::string& text, int size) {
    bool flag = false;
    (void)parse_bool(text.c_str(), name.c_str(), flag);
    // The filler is not NUL, so a terminator found later must have been written by the helper.
    std::vector<char> out(size, 'x');
    if (parse_str(text.c_str(), name.c_str(), out.data(), size) && !terminated_within(out, size)) {
        return "parse_str overran its buffer";
    }
    std::string value;
    if (parse_str(text.c_str(), name.c_str(), value) && value.size() > 1023) {
        return "parse_str gave a string beyond 1023 characters";
    }
    // Refilled so that a NUL left by parse_str cannot pass for one from parse_attr, whose buffer
    // is checked whether or not the attribute was found.
    std::fill(out.begin(), out.end(), 'x');
    parse_attr(text.c_str(), name.c_str(), out.data(), size);
    if (!terminated_within(out, size)) return "parse_attr overran its buffer";
    return nullptr;
}

inline const char* text_forms_agree(const std::string& text) {
    std::string trimmed = text;
    strip_whitespace(trimmed);
    std::vector<char> buf = c_text(text);
    strip_whitespace(buf.data());
    if (trimmed != buf.data()) return "the two forms of strip_whitespace disagree";
    std::string decoded = text;
    xml_unescape(decoded);
    // A fresh copy is needed, since strip_whitespace has already changed buf in place.
    buf = c_text(text);
    xml_unescape(buf.data());
    if (decoded != buf.data()) return "the two forms of xml_unescape disagree";
    return nullptr;
}

// What xml_escape keeps of a text: every byte but the control characters
// other than tab, line feed and carriage return.
inline std::string escapable(const std::string& text) {
    std::string kept;
    // With a signed char, bytes from 0x80 up would be negative and be dropped as control
    // characters. The bytes 'a', 0x01, tab, 0x7F, 'b' leave 'a', tab, 'b'.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) continue;
        kept += static_cast<char>(c);
    }
    return kept;
}

inline const char* escape_round_trip(const std::string& text, int size) {
    std::string escaped;
    xml_escape(text.c_str(), escaped);
    std::string back = escaped;
    xml_unescape(back);
    if (back != escapable(text)) return "xml_unescape does not undo xml_escape";
    std::vector<char> out(size, 'x');
    // The buffer may be too small for the whole escaped text, so only its terminator is checked.
    xml_escape(text.c_str(), out.data(), size);
    if (!terminated_within(out, size)) return "xml_escape overran its buffer";
    return nullptr;
}

inline const char* heap_helpers(const std::string& name, const uint8_t* data, size_t size) {
    char* joined = strdup(name.c_str());
    // The tail ends at the first NUL, while the stream below carries all the bytes.
    const std::string tail = fuzz_support::as_text(data, size);
    if (strcatdup(joined, tail.c_str()) != 0 || name + tail != joined) {
        std::free(joined);
        return "strcatdup lost text";
    }
    std::free(joined);
    fuzz_support::MEMORY_STREAM stream(data, size);
    // A stream that cannot be opened breaks no rule of the helpers, so it is not reported.
    if (!stream.get()) return nullptr;
    char* element = nullptr;
    if (dup_element(stream.get(), name.c_str(), &element) == 0) {
        const std::string start = "<" + name + ">\n";
        // The comparison is saved first because element is owned here and must be freed on both
        // outcomes.
        const bool starts_right = std::strncmp(element, start.c_str(), start.size()) == 0;
        std::free(element);
        if (!starts_right) return "dup_element lost its start tag";
    }
    return nullptr;
}

inline void shift_left(const std::string& text, unsigned by) {
    std::vector<char> buf = c_text(text);
    size_t n = std::strlen(buf.data());
    // The offset runs from 0 to n: with n = 5, 13 % 6 moves the text left by 1, and an offset of n
    // lands on the terminator and empties it.
    if (n) strcpy_overlap(buf.data(), buf.data() + by % (n + 1));
}

}  // namespace fuzz_xml_lines

// First byte: buffer size; then a name (up to the first line feed, at most
// 64 characters) and the text searched.
inline const char* fuzz_xml_lines_input(const uint8_t* data, size_t size) {
    using namespace fuzz_xml_lines;
    fuzz_support::BYTE_READER in(data, size);
    // One byte gives sizes from 1 to 256, and an empty input gives 1, so the buffers are never
    // empty.
    const int out_size = 1 + in.next() % 300;
    const std::string all = fuzz_support::as_text(in.rest(), in.rest_size());
    const size_t line_end = all.find('\n');
    // Without a line feed line_end is npos and the limit decides. A first line of 70 characters
    // gives a name of 64, and the other 6 belong to neither part.
    const std::string name = all.substr(0, std::min(line_end, NAME_MAX_LENGTH));
    const size_t text_start = line_end == std::string::npos ? all.size() : line_end + 1;
    const std::string text = all.substr(text_start);
    if (const char* failure = search_helpers(name, text, out_size)) return failure;
    if (const char* failure = text_forms_agree(text)) return failure;
    if (const char* failure = escape_round_trip(text, out_size)) return failure;
    // all is a prefix of the raw bytes, so the same offset fits both; from here heap_helpers also
    // sees what follows a NUL.
    const size_t raw_start = std::min(text_start, in.rest_size());
    if (const char* failure =
            heap_helpers(name, in.rest() + raw_start, in.rest_size() - raw_start)) {
        return failure;
    }
    shift_left(text, out_size);
    return nullptr;
}

#endif
