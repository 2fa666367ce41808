// Element readers and writers shared by the records: text fields that keep
// their value unless a whole value was read, and writers that print one
// element per line so that the record's reader takes back exactly the same.
#ifndef LIB_RECORD_XML_FIELDS_H
#define LIB_RECORD_XML_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/xml_parser.h"

// Reads the text element `name` into `field`; a value that does not fit,
// or an element that is not complete, leaves the field as it was instead of
// holding part of the text.
template <std::size_t N>
bool parse_text_field(XML_PARSER& xp, const char* name, char (&field)[N]) {
    char value[N];
    if (!xp.parse_str(name, value, static_cast<int>(N))) return false;
    std::memcpy(field, value, std::strlen(value) + 1);
    return true;
}

void write_int_element(MIOFILE& out, const char* name, long long value);
void write_u64_element(MIOFILE& out, const char* name, std::uint64_t value);
// "0" or "1".
void write_bool_element(MIOFILE& out, const char* name, bool value);
// The shortest decimal text that converts back to the same double.
void write_real_element(MIOFILE& out, const char* name, double value);
// The text entity-escaped.
void write_text_element(MIOFILE& out, const char* name, const char* value);

#endif
