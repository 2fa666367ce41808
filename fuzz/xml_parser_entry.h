// Fuzz entry for the XML pull parser: reads the input the way every reader
// does, offering each tag to one of the typed element calls, once from a
// stream and once from a text, and checks the limits each call promises.
#ifndef FUZZ_XML_PARSER_ENTRY_H
#define FUZZ_XML_PARSER_ENTRY_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/xml_parser.h"

namespace fuzz_xml_parser {

// Buffer sizes worth trying: the degenerate ones and the callers' sizes.
inline int buffer_size(unsigned choice) {
    static const int sizes[] = {1, 2, 8, 64, 256, 1024};
    return sizes[choice % (sizeof sizes / sizeof sizes[0])];
}

// The element name of a tag item: "name/" and "/name" both give "name".
inline std::string element_name(const char* item) {
    std::string name = item;
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    return name;
}

inline const char* offer_to_text_call(XML_PARSER& xp, const std::string& name, unsigned choice) {
    if (choice % 2 == 0) {
        std::vector<char> buf(buffer_size(choice / 2), 'x');
        if (xp.parse_str(name.c_str(), buf.data(), static_cast<int>(buf.size())) &&
            strnlen(buf.data(), buf.size()) >= buf.size()) {
            return "parse_str left its buffer unterminated";
        }
        return nullptr;
    }
    std::string value;
    if (xp.parse_string(name.c_str(), value) && value.size() >= 262144) {
        return "parse_string gave a value beyond its limit";
    }
    return nullptr;
}

inline void offer_to_number_call(XML_PARSER& xp, const std::string& name, unsigned choice) {
    int i = 0;
    double d = 0;
    unsigned long ul = 0;
    unsigned long long ull = 0;
    bool b = false;
    switch (choice % 6) {
        case 0:
            (void)xp.parse_int(name.c_str(), i);
            break;
        case 1:
            (void)xp.parse_double(name.c_str(), d);
            break;
        case 2:
            (void)xp.parse_ulong(name.c_str(), ul);
            break;
        case 3:
            (void)xp.parse_ulonglong(name.c_str(), ull);
            break;
        case 4:
            (void)xp.parse_ulonglong(name.c_str(), ul);
            break;
        default:
            (void)xp.parse_bool(name.c_str(), b);
            break;
    }
}

// Hands the current tag to one call chosen by `choice`.
inline const char* offer_tag(XML_PARSER& xp, unsigned choice) {
    const std::string name = element_name(xp.current_item);
    switch (choice % 5) {
        case 0:
            return offer_to_text_call(xp, name, choice / 5);
        case 1:
            offer_to_number_call(xp, name, choice / 5);
            return nullptr;
        case 2: {
            const std::string tag = xp.current_item;
            xp.skip_unexpected(tag.c_str(), false, "fuzz");
            return nullptr;
        }
        case 3: {
            std::string copy;
            (void)xp.copy_element(copy);
            return nullptr;
        }
        default:
            return nullptr;  // the reader reports it and goes on
    }
}

// The reading loop of every reader, to the end of the input.
inline const char* read_document(MIOFILE& input, unsigned seed) {
    XML_PARSER xp(&input);
    if (seed & 1) (void)xp.parse_start("root");
    std::vector<char> attrs(buffer_size(seed >> 1), 'x');
    const int attr_size = (seed & 0x80) ? static_cast<int>(attrs.size()) : 0;
    for (unsigned index = 0;; ++index) {
        if (xp.read_tag(attr_size ? attrs.data() : nullptr, attr_size)) return nullptr;
        if (std::strlen(xp.current_item) > static_cast<size_t>(XML_ITEM_CUT)) {
            return "read_tag gave an item longer than its cut";
        }
        if (!xp.item_is_tag) continue;
        if (attr_size && strnlen(attrs.data(), attrs.size()) >= attrs.size()) {
            return "read_tag left a tag's attribute text unterminated";
        }
        if (const char* failure = offer_tag(xp, seed + index * 7)) return failure;
    }
}

// A one-byte buffer is left out: like stdio's fgets, a size of 1 reads
// nothing and would make this loop spin.
inline const char* read_lines(MIOFILE& input, unsigned seed) {
    std::vector<char> line(std::max(2, buffer_size(seed)), 'x');
    while (input.fgets(line.data(), static_cast<int>(line.size()))) {
        if (strnlen(line.data(), line.size()) >= line.size()) return "fgets overran its buffer";
    }
    return nullptr;
}

}  // namespace fuzz_xml_parser

// First byte: choice of calls and buffer sizes; the rest: the document.
inline const char* fuzz_xml_parser_input(const uint8_t* data, size_t size) {
    using namespace fuzz_xml_parser;
    fuzz_support::BYTE_READER in(data, size);
    const unsigned seed = in.next();
    fuzz_support::MEMORY_STREAM stream(in.rest(), in.rest_size());
    const std::string text = fuzz_support::as_text(in.rest(), in.rest_size());
    if (!stream.get()) return nullptr;
    MIOFILE from_stream;
    from_stream.init_file(stream.get());
    if (const char* failure = read_document(from_stream, seed)) return failure;
    MIOFILE from_text;
    from_text.init_buf_read(text.c_str());
    if (const char* failure = read_document(from_text, seed)) return failure;
    MIOFILE lines;
    lines.init_buf_read(text.c_str());
    return read_lines(lines, seed);
}

#endif
